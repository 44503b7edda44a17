/*
 * ImagePdf: writes a PDF whose every page is one JPEG picture filling it.
 * The file is assembled as a Blob from the pictures' own Blobs and a few
 * lines of text between them, so the page's script never holds the file,
 * or even one page of it, as a string: what an export keeps in the page
 * does not grow with its length. A general PDF library keeps every page's
 * picture and builds the whole file in memory on saving, several copies
 * over; a page that is nothing but a JPEG needs none of that.
 */
(function () {
  'use strict';

  var PT_PER_MM = 72 / 25.4;

  // The second line's bytes above 127 tell file tools the file is binary.
  var HEADER = new Uint8Array([
    0x25, 0x50, 0x44, 0x46, 0x2d, 0x31, 0x2e, 0x34, 0x0a,  // %PDF-1.4
    0x25, 0xe2, 0xe3, 0xcf, 0xd3, 0x0a,
  ]);

  var CATALOG = 1;
  var PAGES = 2;
  var FIRST_PAGE_OBJECT = 3;
  var OBJECTS_PER_PAGE = 3;   // picture, drawing, page

  // Points with at most three decimals; PDF numbers have no exponent.
  function num(n) {
    return String(Math.round(n * 1000) / 1000);
  }

  function pad10(n) {
    var text = String(n);
    while (text.length < 10) text = '0' + text;
    return text;
  }

  function isJpegBlob(blob) {
    return typeof Blob !== 'undefined' && blob instanceof Blob && blob.size > 0;
  }

  function isPixelCount(n) {
    return typeof n === 'number' && n > 0 && Math.floor(n) === n;
  }

  // A document of pages `widthMm` × `heightMm`. Every part written is ASCII
  // text or a Blob, so the byte offsets the cross-reference table needs are
  // string lengths and Blob sizes.
  function create(widthMm, heightMm) {
    if (!(widthMm > 0 && heightMm > 0)) throw new Error('page size must be positive');
    var w = num(widthMm * PT_PER_MM);
    var h = num(heightMm * PT_PER_MM);
    var parts = [HEADER];
    var offset = HEADER.length;
    var offsets = [];
    var kids = [];
    var finished = false;

    function write(part) {
      parts.push(part);
      offset += typeof part === 'string' ? part.length : part.byteLength !== undefined ? part.byteLength : part.size;
    }

    function beginObject(id) {
      offsets[id] = offset;
      write(id + ' 0 obj\n');
    }

    function writeObject(id, body) {
      beginObject(id);
      write(body + '\nendobj\n');
    }

    function writeStream(id, dict, data) {
      beginObject(id);
      write(dict + '\nstream\n');
      write(data);
      write('\nendstream\nendobj\n');
    }

    writeObject(CATALOG, '<< /Type /Catalog /Pages ' + PAGES + ' 0 R >>');

    function addJpeg(jpeg, pixelWidth, pixelHeight) {
      if (finished) throw new Error('the PDF is already finished');
      if (!isJpegBlob(jpeg)) throw new Error('the page picture is empty');
      if (!isPixelCount(pixelWidth) || !isPixelCount(pixelHeight)) throw new Error('the page picture has no size');
      var base = FIRST_PAGE_OBJECT + kids.length * OBJECTS_PER_PAGE;
      var picture = base;
      var drawing = base + 1;
      var page = base + 2;
      writeStream(picture, '<< /Type /XObject /Subtype /Image /Width ' + pixelWidth + ' /Height ' + pixelHeight +
        ' /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ' + jpeg.size + ' >>', jpeg);
      var draw = 'q\n' + w + ' 0 0 ' + h + ' 0 0 cm\n/P Do\nQ';
      writeStream(drawing, '<< /Length ' + draw.length + ' >>', draw);
      writeObject(page, '<< /Type /Page /Parent ' + PAGES + ' 0 R /MediaBox [0 0 ' + w + ' ' + h + ']' +
        ' /Resources << /XObject << /P ' + picture + ' 0 R >> >> /Contents ' + drawing + ' 0 R >>');
      kids.push(page);
    }

    function crossReference() {
      var size = offsets.length;
      var lines = ['xref\n0 ' + size + '\n0000000000 65535 f \n'];
      for (var id = 1; id < size; id++) lines.push(pad10(offsets[id]) + ' 00000 n \n');
      return lines.join('');
    }

    // Answers the file. A document without pages is no PDF.
    function finish() {
      if (finished) throw new Error('the PDF is already finished');
      if (!kids.length) throw new Error('the PDF has no pages');
      finished = true;
      writeObject(PAGES, '<< /Type /Pages /Kids [' + kids.map(function (id) { return id + ' 0 R'; }).join(' ') +
        '] /Count ' + kids.length + ' >>');
      var start = offset;
      write(crossReference());
      write('trailer\n<< /Size ' + offsets.length + ' /Root ' + CATALOG + ' 0 R >>\nstartxref\n' + start + '\n%%EOF\n');
      var blob = new Blob(parts, { type: 'application/pdf' });
      parts = [];
      return blob;
    }

    return {
      addJpeg: addJpeg,
      finish: finish,
      get pageCount() { return kids.length; },
    };
  }

  window.ImagePdf = {
    create: create,
  };
})();
