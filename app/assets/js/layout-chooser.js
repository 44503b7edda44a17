/*
 * LayoutChooser: asks how a page with side-by-side layouts is to become
 * Markdown, showing one of its layouts converted both ways. A page without
 * such a layout is converted plainly without asking.
 */
(function () {
  'use strict';

  var MODE_CARDS = [
    {
      mode: 'plain',
      name: '标准 Markdown',
      desc: '纯 Markdown 语法。任何编辑器、任何平台都能正常显示，但并排的方块会变成一行行列表 —— 谁在谁旁边这层信息就没了。',
      source: 'plainMd'
    },
    {
      mode: 'keep',
      name: '保留版面',
      desc: '并排的方块原样保留（写成内嵌 HTML），外观跟原文档一致。样式已内联进去，离开这里也还在；但有些平台会忽略 HTML。',
      source: 'keepHtml'
    }
  ];

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The kept block is shown as it is; both renderings pass the sanitiser.
  function modePreview(markdown) {
    var html = MdEngine.render(markdown);
    var view = el('div', 'lm-view');
    var page = el('div', 'lm-page');
    page.appendChild(SafeHtml.fragment(html));
    // A throwaway rendering: style elements, which would style the whole
    // application page, are simply left out.
    var styles = page.querySelectorAll('style');
    for (var i = 0; i < styles.length; i++) styles[i].remove();
    view.appendChild(page);
    return view;
  }

  function modeCard(spec, sample) {
    var card = el('div', 'lm-card');
    card.setAttribute('data-mode', spec.mode);
    var head = el('div', 'lm-head');
    head.appendChild(el('span', 'lm-dot'));
    head.appendChild(el('span', 'lm-name', spec.name));
    card.appendChild(head);
    card.appendChild(el('div', 'lm-desc', spec.desc));
    card.appendChild(modePreview(sample[spec.source]));
    return card;
  }

  function chooseLayoutMode(html, css) {
    var sample = HtmlToMd.compareLayoutModes(html, css);
    if (!sample) return Promise.resolve('plain');

    var overlay = el('div', 'ui-overlay');
    var box = el('div', 'ui-box lm-box');
    box.appendChild(el('div', 'ui-msg lm-title', '用哪种方式转成 Markdown？'));
    box.appendChild(el('div', 'lm-explain',
      '下面是你这份文档里的一处并排版面（' + sample.sampleText + '…），两种方式的差别看这里最清楚。'));
    var cards = el('div', 'lm-cards');
    var cardEls = MODE_CARDS.map(function (spec) { return modeCard(spec, sample); });
    cardEls.forEach(function (card) { cards.appendChild(card); });
    box.appendChild(cards);
    box.appendChild(el('div', 'lm-note', '两种方式产出的 .md 内容不同，转完不能互换 —— 想换要重新转一次。'));
    var buttons = el('div', 'ui-btns');
    var cancelBtn = el('button', 'ui-btn', '取消');
    var startBtn = el('button', 'ui-btn primary', '开始转换');
    cancelBtn.type = 'button';
    startBtn.type = 'button';
    buttons.appendChild(cancelBtn);
    buttons.appendChild(startBtn);
    box.appendChild(buttons);
    overlay.appendChild(box);

    var selected = 'plain';
    function select(mode) {
      selected = mode;
      cardEls.forEach(function (card) {
        card.classList.toggle('selected', card.getAttribute('data-mode') === mode);
      });
    }
    select('plain');

    return new Promise(function (resolve) {
      var done = false;
      function finish(answer) {
        if (done) return;
        done = true;
        overlay.remove();
        document.removeEventListener('keydown', onKey);
        resolve(answer);
      }
      function onKey(event) {
        if (event.key !== 'Escape') return;
        event.preventDefault();
        finish(null);
      }
      document.addEventListener('keydown', onKey);
      overlay.addEventListener('mousedown', function (event) {
        if (event.target === overlay) finish(null);
      });
      cardEls.forEach(function (card) {
        card.addEventListener('click', function () { select(card.getAttribute('data-mode')); });
      });
      cancelBtn.addEventListener('click', function () { finish(null); });
      startBtn.addEventListener('click', function () { finish(selected); });
      document.body.appendChild(overlay);
    });
  }


  window.LayoutChooser = {
    // Answers 'plain', 'keep', or null when the user cancelled.
    choose: chooseLayoutMode
  };
})();
