/*
 * Strings: how the page reads a value that may be missing as text. Document
 * fields, answers of the shell and options all may be undefined or null;
 * every module reads them the same way.
 */
(function () {
  'use strict';

  // undefined and null read as ''; anything else as its own text.
  function asText(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  window.Strings = {
    asText: asText
  };
})();
