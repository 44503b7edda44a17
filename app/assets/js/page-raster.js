/*
 * PageRaster: the image PDF, drawn from the preview's own page elements one
 * at a time with html2canvas. Only the page being drawn is left in what the
 * library copies, list markers are drawn by hand where it would misplace
 * them, and every canvas is emptied as soon as its picture is encoded, so
 * that what an export holds does not grow with its length.
 */
(function () {
  'use strict';

  // Factor 2 is about 192 dpi: text stays sharp when the PDF is viewed or
  // printed at 150 dpi, where 1.5 (144 dpi) already looks soft. At that
  // factor a text page in JPEG of quality 0.85 cannot be told from 0.94 even
  // at 300 dpi, while it is about a quarter smaller and four times quicker
  // to encode.
  var RASTER_SCALE = 2;
  var JPEG_QUALITY = 0.85;
  var MK_TEXT = { disc: '•', circle: '◦', square: '▪' };
  var MK_STYLE = 'display:inline-block;box-sizing:border-box;width:1.7em;margin-left:-1.7em;' +
    'text-align:right;padding-right:.34em';

  function tagOf(el) {
    return el && el.tagName ? String(el.tagName).toUpperCase() : '';
  }

  function markerText(type, i) {
    if (MK_TEXT[type]) return MK_TEXT[type];
    if (type === 'decimal') return (i + 1) + '.';
    if (type === 'lower-alpha') return String.fromCharCode(97 + (i % 26)) + '.';
    if (type === 'upper-alpha') return String.fromCharCode(65 + (i % 26)) + '.';
    return '•';
  }

  function directItems(list) {
    return Array.prototype.filter.call(list.children, function (child) { return tagOf(child) === 'LI'; });
  }

  // html2canvas draws native markers at the start of the text and drops the
  // full stop after a number: explicit markers hang in the list's padding
  // instead, taking no width, so nothing reflows and no cut moves.
  function prepMarkers(container) {
    var spans = [];
    var lists = [];
    var marks = [];
    Array.prototype.forEach.call(container.querySelectorAll('ul,ol'), function (list) {
      var items = directItems(list);
      items.forEach(function (li, i) {
        var type = getComputedStyle(li).listStyleType;
        if (!type || type === 'none') return;
        marks.push([li, markerText(type, i)]);
      });
      if (items.length) lists.push([list, list.getAttribute('style')]);
    });
    marks.forEach(function (mark) {
      var span = document.createElement('span');
      span.className = 'pdf-mk';
      span.setAttribute('style', MK_STYLE);
      span.textContent = mark[1];
      mark[0].insertBefore(span, mark[0].firstChild);
      spans.push(span);
    });
    lists.forEach(function (entry) { entry[0].style.listStyle = 'none'; });
    return function undo() {
      spans.forEach(function (span) {
        try { span.remove(); } catch (e) { /* already gone with its page */ }
      });
      lists.forEach(function (entry) {
        try {
          // Chromium writes an inline style change back into the attribute
          // only when someone reads it: unread, the write would come after
          // the removal and leave an empty style attribute behind.
          entry[0].getAttribute('style');
          if (entry[1] === null) entry[0].removeAttribute('style');
          else entry[0].setAttribute('style', entry[1]);
        } catch (e) { /* already gone with its page */ }
      });
    };
  }

  function librariesReady() {
    // The vendored libraries may fail to load; our own writer loads before
    // this module and needs no check.
    return typeof html2canvas === 'function' && typeof jspdf !== 'undefined' && jspdf && typeof jspdf.jsPDF === 'function';
  }

  var IGNORE_ATTR = 'data-html2canvas-ignore';

  // html2canvas copies the whole document into a frame of its own for every
  // element it draws. The editors, the measuring layout and all the other
  // pages would make each page cost as much as the whole document, and a
  // long export quadratic in its length: everything but the page being drawn
  // carries the library's own mark for what to leave out.
  function isolatePages(overlay, slots) {
    var outside = Array.prototype.filter.call(document.body.children, function (el) {
      var tag = tagOf(el);
      return el !== overlay && tag !== 'STYLE' && tag !== 'LINK';
    });
    var marked = outside.concat(slots)
      .filter(function (el) { return !el.hasAttribute(IGNORE_ATTR); });
    marked.forEach(function (el) { el.setAttribute(IGNORE_ATTR, ''); });
    return function release() {
      marked.forEach(function (el) { el.removeAttribute(IGNORE_ATTR); });
    };
  }

  // The display zoom never reaches the PDF.
  function renderPage(entry) {
    var page = entry.page;
    var transform = page.style.transform;
    page.style.transform = 'none';
    entry.slot.removeAttribute(IGNORE_ATTR);
    var restore = function () {
      page.style.transform = transform;
      entry.slot.setAttribute(IGNORE_ATTR, '');
    };
    return Promise.resolve()
      .then(function () {
        return html2canvas(page, { scale: RASTER_SCALE, backgroundColor: '#ffffff', logging: false, useCORS: true });
      })
      .then(function (canvas) { restore(); return canvas; }, function (error) { restore(); throw error; });
  }

  // A canvas keeps its pixels outside the script heap, where the collector
  // hardly sees them: at factor 2 an A4 page holds 14 MB until the canvas is
  // emptied by hand.
  function releaseCanvas(canvas) {
    if (!canvas) return;
    canvas.width = 0;
    canvas.height = 0;
  }

  function encodePng(canvas) {
    try {
      return canvas.toDataURL('image/png');
    } finally {
      releaseCanvas(canvas);
    }
  }

  // The picture goes straight into a Blob: the page never holds it as text.
  function encodeJpeg(canvas) {
    return new Promise(function (resolve, reject) {
      var size = { width: canvas.width, height: canvas.height };
      canvas.toBlob(function (blob) {
        releaseCanvas(canvas);
        if (blob) resolve({ blob: blob, width: size.width, height: size.height });
        else reject(new Error('JPEG encoding failed'));
      }, 'image/jpeg', JPEG_QUALITY);
    });
  }

  // Lets the button's count paint and the dialog answer clicks between pages.
  function nextTurn() {
    return new Promise(function (resolve) { setTimeout(resolve, 0); });
  }

  var STOPPED = { stopped: true };

  function checkRunning(run) {
    if (run.stopped) throw STOPPED;
  }

  // A few lossless pages go through the PDF library, which can embed PNG;
  // their number is bounded, and so is what the library holds.
  function pngWriter(paper) {
    var w = paper.w;
    var h = paper.h;
    var orientation = w > h ? 'landscape' : 'portrait';
    var pdf = new jspdf.jsPDF({ unit: 'mm', format: [w, h], orientation: orientation, compress: true });
    var added = 0;
    return {
      add: function (canvas) {
        var data = encodePng(canvas);
        if (added > 0) pdf.addPage([w, h], orientation);
        pdf.addImage(data, 'PNG', 0, 0, w, h, undefined, 'FAST');
        added += 1;
      },
      save: function (name) { pdf.save(name); },
    };
  }

  // Any number of JPEG pages: each page's picture stays a Blob of its own
  // and the file is a Blob made of them, so the page holds no more for the
  // hundredth page than for the first.
  function jpegWriter(paper) {
    var pdf = ImagePdf.create(paper.w, paper.h);
    return {
      add: function (canvas) {
        return encodeJpeg(canvas).then(function (jpeg) { pdf.addJpeg(jpeg.blob, jpeg.width, jpeg.height); });
      },
      save: function (name) { FileSaver.download(name, pdf.finish()); },
    };
  }

  // One page at a time: drawn, encoded, added, its canvas emptied, before the
  // next is drawn.
  // `run` names the pages (each { slot, page }), the paper in mm, the file
  // name, whether the pictures are lossless; its `stopped` is read between
  // pages and `showProgress(i, count)` told before each.
  function writeRasterPdf(run) {
    var writer = run.lossless ? pngWriter(run.paper) : jpegWriter(run.paper);
    var count = run.pages.length;
    function drawFrom(i) {
      checkRunning(run);
      if (i === count) return null;
      run.showProgress(i + 1, count);
      return renderPage(run.pages[i]).then(function (canvas) {
        if (run.stopped) releaseCanvas(canvas);
        checkRunning(run);
        return writer.add(canvas);
      }).then(function () {
        return nextTurn().then(function () { return drawFrom(i + 1); });
      });
    }
    return Promise.resolve(0).then(drawFrom).then(function () {
      checkRunning(run);
      writer.save(run.name);
    });
  }

  window.PageRaster = {
    STOPPED: STOPPED,
    librariesReady: librariesReady,
    prepMarkers: prepMarkers,
    isolatePages: isolatePages,
    write: writeRasterPdf,
  };
})();
