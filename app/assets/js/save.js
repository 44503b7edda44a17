/*
 * FileSaver: the page's only way to the disk.
 *
 * In the desktop shell, save, save-as and open go through the native bridge,
 * so a document opened from disk remembers its absolute path and can be
 * written straight back. In a plain browser saving becomes a download and
 * opening is left to the caller's own file input. Nothing here rejects except
 * readDiskFiles; every other operation answers a result record.
 */
(function () {
  'use strict';

  var TEXT_MIME = 'text/plain;charset=utf-8';
  var URL_RELEASE_MS = 2000;

  var asText = Strings.asText;

  // ---------- Native bridge ----------

  function nativeBridge() {
    var bridge = window.ZorvaneBridge;
    return bridge && typeof bridge.invoke === 'function' ? bridge : null;
  }

  function isNative() {
    return nativeBridge() !== null;
  }

  // The single place this module talks to the shell. A bridge that throws
  // instead of rejecting still ends up as a rejected promise.
  function invoke(command, args) {
    return new Promise(function (resolve) {
      resolve(window.ZorvaneBridge.invoke(command, args));
    });
  }

  // The shell rejects with bare text; an Error (from a bridge that wraps its
  // answers) gives its message, so the user never reads "Error: " twice.
  function errorText(error) {
    if (error === undefined || error === null) return '';
    if (typeof error === 'object' && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // ---------- Names ----------

  function baseName(path) {
    var text = asText(path);
    return text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  }

  // The folder of a file's path ('' for none): the file panels start there,
  // next to the file the user works on.
  function folderOf(path) {
    var text = asText(path);
    var slash = text.lastIndexOf('/');
    return slash < 0 ? '' : text.slice(0, slash) || '/';
  }

  // Dialog options with the folder to start in, when there is one.
  function startingNear(options, path) {
    var folder = folderOf(path);
    if (folder) options.folder = folder;
    return options;
  }

  // The disk path a document's relative reference names: only inside the
  // document's folder or below it. A reference with a scheme, an absolute
  // one and any step up names nothing, so a document cannot make the page
  // read what lies elsewhere on the disk. `under` is a folder of the
  // reference's own inside the document's folder (a style sheet's), or empty.
  function besidePath(folder, ref, under) {
    var text = asText(ref).trim();
    if (!folder || !text || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) || /^[\/\\?#]/.test(text)) return '';
    text = text.split(/[?#]/)[0];
    try {
      text = decodeURIComponent(text);
    } catch (malformed) {
      return '';
    }
    var steps = [];
    var parts = (under ? under + '/' : '').concat(text).split(/[\/\\]/);
    for (var i = 0; i < parts.length; i++) {
      if (parts[i] === '..') return '';
      if (parts[i] && parts[i] !== '.') steps.push(parts[i]);
    }
    return steps.length ? folder.replace(/\/+$/, '') + '/' + steps.join('/') : '';
  }

  function extensionOf(name) {
    var dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  }

  // ---------- Bytes ----------

  function base64ToBytes(text) {
    if (!text) return new Uint8Array(0);
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // ---------- Download ----------

  // A line break or other control character in a download name reaches the
  // network layer as a header, which refuses it and can take the page with
  // it; such characters have no place in a file name anyway.
  function downloadName(name) {
    return String(name || '').replace(/[\u0000-\u001f\u007f]/g, '');
  }

  function download(name, content, type) {
    var blob = content instanceof Blob
      ? content
      : new Blob([content === undefined || content === null ? '' : content],
        { type: type || 'application/octet-stream' });
    var url = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = url;
    link.download = downloadName(name);
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    // Released later, not at once: the download needs time to start.
    setTimeout(function () {
      try { URL.revokeObjectURL(url); } catch (ignored) { /* nothing to release */ }
    }, URL_RELEASE_MS);
  }

  // The native path failed: the text must not be lost, so it goes out as a
  // download, and the answer says so.
  function fallBack(name, content, mime, error) {
    try { download(name, content, mime); } catch (ignored) { /* answer stands */ }
    return { ok: true, path: null, web: true, fellBack: true, error: errorText(error) };
  }

  // ---------- Saving ----------

  function saveAs(opts) {
    var o = opts || {};
    var name = o.defaultName || 'document.txt';
    var content = o.content === undefined || o.content === null ? '' : o.content;
    var mime = o.mime || TEXT_MIME;

    if (!isNative()) {
      download(name, content, mime);
      return Promise.resolve({ ok: true, path: null, web: true });
    }

    var ext = extensionOf(name) || 'txt';
    var filter = { name: ext.toUpperCase() + ' 文件', extensions: [ext] };
    var options = startingNear({ title: '保存文件', defaultPath: name, filters: [filter] }, o.near);
    return invoke('dialog_save', { options: options })
      .then(function (chosen) {
        if (!chosen) return { ok: false, cancelled: true };
        return invoke('save_text_file', { path: chosen, contents: content })
          .then(function () { return { ok: true, path: chosen }; });
      })
      .catch(function (error) { return fallBack(name, content, mime, error); });
  }

  function save(opts) {
    var o = opts || {};
    var path = o.path;
    var content = o.content === undefined || o.content === null ? '' : o.content;
    var mime = o.mime || TEXT_MIME;
    var name = baseName(path) || 'document';

    if (!isNative()) {
      download(name, content, mime);
      return Promise.resolve({ ok: true, path: null, web: true });
    }

    return invoke('save_text_file', { path: path, contents: content })
      .then(function () { return { ok: true, path: path }; })
      .catch(function (error) { return fallBack(name, content, mime, error); });
  }

  // ---------- Opening ----------

  // One file at a time, in the order given; the first failed read rejects
  // the whole batch.
  function readDiskFiles(paths) {
    var list = Array.isArray(paths) ? paths : [];
    var files = [];
    return list.reduce(function (chain, path) {
      return chain.then(function () { return readOne(path); })
        .then(function (file) { files.push(file); });
    }, Promise.resolve()).then(function () { return files; });
  }

  // Pictures are read as bytes; everything else, style sheets included,
  // as text.
  function readOne(path) {
    var name = baseName(path) || '未命名';
    return readNamed(path, name, FileKinds.imageType(name));
  }

  // One file by path, as bytes of the given type, or as text without one.
  function readPath(path, type) {
    return readNamed(path, baseName(path), type);
  }

  function readNamed(path, name, type) {
    var reading = type
      ? invoke('read_file_base64', { path: path }).then(function (b64) {
        return new File([base64ToBytes(b64)], name, { type: type });
      })
      : invoke('read_text_file', { path: path }).then(function (text) {
        return new File([asText(text)], name, { type: TEXT_MIME });
      });
    return reading.then(function (file) {
      file.diskPath = path;
      return file;
    });
  }

  function openFiles(opts) {
    var o = opts || {};
    if (!isNative()) return Promise.resolve({ ok: false, web: true });

    var options = {
      title: '打开文件',
      multiple: o.multiple === undefined || o.multiple === null ? true : !!o.multiple,
      directory: false,
      filters: Array.isArray(o.filters) ? o.filters : []
    };
    startingNear(options, o.near);
    return invoke('dialog_open', { options: options })
      .then(function (answer) {
        if (!answer) return { ok: false, cancelled: true };
        var paths = Array.isArray(answer) ? answer.slice() : [answer];
        if (!paths.length) return { ok: false, cancelled: true };
        return readDiskFiles(paths).then(function (files) {
          return { ok: true, files: files, paths: paths };
        });
      })
      .catch(function (error) { return { ok: false, error: errorText(error) }; });
  }

  // ---------- Saving a document the user edits ----------

  // 保存 and 另存为 of both editors: over the bound file unless a dialog is
  // asked for or there is none, then the outcome in the same words for both.
  // `bind(path)` takes the file a dialog chose; `settled()` runs whatever the
  // outcome, so the indicator is right before the user reads the notice.
  // The calls go through the public object, where a caller may have put its
  // own save in place.
  function saveDocument(opts) {
    var overwrite = !opts.forceDialog && !!opts.boundPath;
    var name = opts.defaultName;
    var saving = overwrite
      ? api.save({ path: opts.boundPath, content: opts.content, mime: opts.mime })
      : api.saveAs({ defaultName: name, content: opts.content, mime: opts.mime, near: opts.boundPath });
    return Promise.resolve(saving).then(function (result) {
      var r = result || {};
      if (!overwrite && r.ok && r.path) opts.bind(r.path);
      opts.settled();
      if (r.cancelled) return;
      if (r.ok) {
        if (r.web) UI.toast('已下载 ' + name);
        else if (overwrite) UI.toast('已覆盖：' + (baseName(opts.boundPath) || name));
        else UI.toast('已保存：' + (baseName(r.path) || name) + '（下次点【保存】直接覆盖）');
        return;
      }
      return UI.alert('保存失败：' + (r.error || '未知错误'));
    }, function (error) {
      opts.settled();
      return UI.alert('保存失败：' + (errorText(error) || '未知错误'));
    });
  }

  // ---------- Bound-file indicator ----------

  // Both editors show which file 保存 overwrites, in the same words but for
  // their own kind of document (`noun`: 文档 or 网页); `path` empty means
  // not bound, null means no document at all.
  function paintBinding(indicator, saveButton, path, noun) {
    if (path === null || path === undefined) {
      indicator.textContent = '';
      indicator.title = '';
      indicator.classList.remove('bound');
      return;
    }
    var text = String(path);
    if (text) {
      indicator.textContent = '已关联 ' + (baseName(text) || text);
      indicator.title = '这份' + noun + '已关联磁盘上的文件：\n' + text + '\n\n点【保存】直接覆盖它（不再弹框）。';
      indicator.classList.add('bound');
      saveButton.title = '直接覆盖：' + text;
    } else {
      indicator.textContent = '未保存到文件';
      indicator.title = '这份' + noun + '还没有对应的磁盘文件。\n点【保存】会弹出对话框让你选一次位置，选定之后就不再弹了。';
      indicator.classList.remove('bound');
      saveButton.title = '还没有对应文件：首次保存会弹出对话框选位置，之后直接覆盖';
    }
  }

  var api = {
    isNative: isNative,
    saveAs: saveAs,
    save: save,
    openFiles: openFiles,
    readDiskFiles: readDiskFiles,
    readPath: readPath,
    folderOf: folderOf,
    besidePath: besidePath,
    download: download,
    baseName: baseName,
    errorText: errorText,
    base64ToBytes: base64ToBytes,
    saveDocument: saveDocument,
    paintBinding: paintBinding
  };
  window.FileSaver = api;
})();
