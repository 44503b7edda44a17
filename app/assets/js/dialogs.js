/*
 * UI: the page's own confirm, prompt and alert, plus the bottom notice.
 *
 * The desktop web view shows no native dialogs, so every question to the user
 * is drawn in the page and answered through a promise. Dialogs never reject.
 */
(function () {
  'use strict';

  var TOAST_MS = 1800;
  var PROMPT_FOCUS_MS = 30;

  // The notice is one element shared by every caller, with one hide timer:
  // a newer notice replaces the shown one and restarts the countdown.
  var toastEl = document.getElementById('toast');
  var toastTimer = null;

  // ---------- Helpers ----------

  var asText = Strings.asText;

  function el(tag, className) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    return node;
  }

  // ---------- Dialog ----------

  // Shows one dialog and resolves with { confirmed, value }; value is the
  // field's raw text for a prompt, null otherwise. Options as in the public
  // operations: message, inputValue, okText, cancelText, danger, hideCancel.
  function showDialog(opts) {
    var isPrompt = opts.inputValue !== undefined;
    var hideCancel = !!opts.hideCancel;

    var overlay = el('div', 'ui-overlay');
    var box = el('div', 'ui-box');
    var msg = el('div', 'ui-msg');
    msg.textContent = asText(opts.message);
    box.appendChild(msg);

    var input = null;
    if (isPrompt) {
      input = el('input', 'ui-input');
      input.type = 'text';
      input.value = asText(opts.inputValue);
      box.appendChild(input);
    }

    var btns = el('div', 'ui-btns');
    var cancelBtn = null;
    if (!hideCancel) {
      cancelBtn = el('button', 'ui-btn');
      cancelBtn.type = 'button';
      cancelBtn.textContent = opts.cancelText === undefined ? '取消' : asText(opts.cancelText);
      btns.appendChild(cancelBtn);
    }
    var okBtn = el('button', opts.danger ? 'ui-btn danger' : 'ui-btn primary');
    okBtn.type = 'button';
    okBtn.textContent = opts.okText === undefined ? '确定' : asText(opts.okText);
    btns.appendChild(okBtn);
    box.appendChild(btns);
    overlay.appendChild(box);

    return new Promise(function (resolve) {
      var done = false;
      var focusTimer = null;

      function finish(confirmed) {
        if (done) return;
        done = true;
        var value = input ? input.value : null;
        if (focusTimer !== null) clearTimeout(focusTimer);
        overlay.remove();
        document.removeEventListener('keydown', onKey);
        resolve({ confirmed: confirmed, value: value });
      }

      // Enter confirms wherever the focus is; cancelling the default keeps a
      // focused cancel button from being pressed by the same key.
      function onKey(event) {
        if (event.key === 'Enter') {
          event.preventDefault();
          finish(true);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          finish(false);
        }
      }

      document.addEventListener('keydown', onKey);
      if (input) input.addEventListener('keydown', onKey);

      overlay.addEventListener('mousedown', function (event) {
        if (event.target === overlay && !hideCancel) finish(false);
      });
      okBtn.addEventListener('click', function () { finish(true); });
      if (cancelBtn) cancelBtn.addEventListener('click', function () { finish(false); });

      // Keys typed while the dialog is up must not reach an editor below it.
      var active = document.activeElement;
      if (active && active !== document.body && typeof active.blur === 'function') active.blur();

      document.body.appendChild(overlay);

      if (input) {
        focusTimer = setTimeout(function () {
          focusTimer = null;
          if (done) return;
          input.focus();
          input.select();
        }, PROMPT_FOCUS_MS);
      }
    });
  }

  // ---------- Public operations ----------

  function confirm(message, opts) {
    var o = opts || {};
    return showDialog({
      message: message,
      okText: o.okText,
      cancelText: o.cancelText,
      danger: o.danger,
      hideCancel: o.hideCancel
    }).then(function (answer) { return answer.confirmed; });
  }

  function prompt(message, defaultValue) {
    return showDialog({
      message: message,
      inputValue: asText(defaultValue),
      okText: '确定'
    }).then(function (answer) {
      if (!answer.confirmed) return null;
      var text = answer.value.trim();
      return text === '' ? null : text;
    });
  }

  function alert(message) {
    return showDialog({ message: message, okText: '知道了', hideCancel: true })
      .then(function (answer) { return answer.confirmed; });
  }

  // Whether a dialog is up, and so owns the keyboard.
  function isShown() {
    return !!document.querySelector('.ui-overlay');
  }

  // ---------- Notice ----------

  function toast(message) {
    if (!toastEl) toastEl = document.getElementById('toast');
    if (!toastEl) return;
    toastEl.textContent = asText(message);
    toastEl.classList.remove('hidden');
    if (toastTimer !== null) clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toastTimer = null;
      toastEl.classList.add('hidden');
    }, TOAST_MS);
  }

  window.UI = {
    confirm: confirm,
    prompt: prompt,
    alert: alert,
    isShown: isShown,
    toast: toast
  };
})();
