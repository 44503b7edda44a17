/*
 * DocList: what the two editors' document lists have in common. The store
 * (one IndexedDB record per document, plus each list's order), the list on
 * screen, the word count, the delayed writes and the writes still pending
 * when the page is left.
 *
 * A write costs what changed: the documents edited since the last write and,
 * when documents came or went, the list's order. Each write is one
 * transaction, so a write cut off half-way leaves the store as it was
 * before it: a crash loses at most the edits of the last write delay.
 *
 * The lists used to live in local storage as one JSON text each; the first
 * start that finds one moves its documents in, reads them back, and only
 * then frees the old entry.
 */
(function () {
  'use strict';

  var DB_NAME = 'zorvane';
  var DB_VERSION = 1;
  var ORDER_STORE = 'lists';

  var STORE_REFUSED_MESSAGE =
    '本机存储空间已满，最近的修改没能存进去。\n' +
    '文档仍然都在这个窗口里，但只保存在这里：关闭或刷新窗口就会丢失。\n' +
    '请用「保存」或「另存为」把文档存成文件。';

  var UNREADABLE_MESSAGE =
    '本机存储里有一份旧的文档列表（{key}）读不出来。\n' +
    '它已原样保留，没有搬进新的存储，所以这次看不到其中的文档。';

  var NO_STORE_MESSAGE =
    '本机存储打不开，文档只保存在这个窗口里：关闭或刷新窗口就会丢失。\n' +
    '请用「保存」或「另存为」把文档存成文件。';

  var asText = Strings.asText;

  function alertUser(message) {
    return UI.alert(message);
  }

  // ---------- The database ----------

  var kinds = [];
  var opening = null;

  function requestDone(request) {
    return new Promise(function (resolve, reject) {
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
  }

  function transactionDone(tx) {
    return new Promise(function (resolve, reject) {
      tx.oncomplete = function () { resolve(); };
      tx.onabort = function () { reject(tx.error || new DOMException('写入被中止', 'AbortError')); };
    });
  }

  // One connection for the page. Another tab or a test that deletes the
  // database asks it to step aside; this page's later writes then fail
  // like a refused write.
  function database() {
    if (opening) return opening;
    opening = new Promise(function (resolve, reject) {
      if (typeof indexedDB === 'undefined') throw new Error('IndexedDB is missing');
      var request = indexedDB.open(DB_NAME, DB_VERSION);
      request.onupgradeneeded = function () {
        var db = request.result;
        if (!db.objectStoreNames.contains(ORDER_STORE)) db.createObjectStore(ORDER_STORE);
        kinds.forEach(function (kind) {
          if (!db.objectStoreNames.contains(kind)) db.createObjectStore(kind);
        });
      };
      request.onsuccess = function () {
        var db = request.result;
        db.onversionchange = function () {
          db.close();
          opening = null;
        };
        resolve(db);
      };
      request.onerror = function () { reject(request.error); };
      request.onblocked = function () { /* waits for the other page to close */ };
    });
    return opening;
  }

  // ---------- Writes in flight ----------

  var inFlight = [];

  function track(promise) {
    var settled = promise.then(function () {}, function () {});
    inFlight.push(settled);
    settled.then(function () { inFlight.splice(inFlight.indexOf(settled), 1); });
    return promise;
  }

  // Settles once every write started so far has finished or failed.
  function whenWritten() {
    if (!inFlight.length) return Promise.resolve();
    return Promise.all(inFlight.slice()).then(whenWritten);
  }

  // ---------- A record as it was last written ----------

  // Field order belongs to the record, so a reordering counts as a change.
  // Strings are compared as they are (an unchanged field keeps its string,
  // so the test is usually a pointer comparison); anything else, such as an
  // imported page's facts, by its JSON.
  function snapshot(doc) {
    var copy = [];
    Object.keys(doc).forEach(function (field) {
      var value = doc[field];
      copy.push(field, value !== null && typeof value === 'object' ? 'json:' + JSON.stringify(value) : value);
    });
    return copy;
  }

  function sameAs(doc, last) {
    if (!last) return false;
    var now = snapshot(doc);
    if (now.length !== last.length) return false;
    for (var i = 0; i < now.length; i++) if (now[i] !== last[i]) return false;
    return true;
  }

  // ---------- One editor's store ----------

  /*
   * `kind` names the editor's record store; `legacyKey` its old local-storage
   * entry. The store holds the list in memory (`list`, newest first, and
   * `currentId`), and writes the records that changed on `save()`.
   */
  var stores = {};

  function createStore(kind, legacyKey, titleField) {
    kinds.push(kind);
    var keys = new WeakMap();
    var written = new Map();
    var writtenOrder = null;
    var refusedTold = false;
    var keySeq = 0;
    var writeSeq = 0;
    var lastRefused = 0;
    // The first record as the start's early show read it: { key, fields }.
    var early = null;

    // A record's key is its id; a record without a usable one (a hand-edited
    // list) gets a key of its own and stays exactly as it was.
    function keyOf(doc) {
      var key = keys.get(doc);
      if (key !== undefined) return key;
      var id = doc.id;
      var taken = false;
      store.list.forEach(function (other) { if (other !== doc && keys.get(other) === id) taken = true; });
      key = typeof id === 'string' && id && !taken ? id : '~' + Date.now() + '-' + (keySeq++);
      keys.set(doc, key);
      return key;
    }

    // The list as its order record keeps it: what painting the list needs
    // (key, id, title) for each document, so that a start can show the list
    // and the first document before reading every document's content.
    function orderOf(list) {
      return list.map(function (doc) { return [keyOf(doc), doc.id, doc[titleField]]; });
    }

    function sameOrder(order) {
      if (!writtenOrder || writtenOrder.length !== order.length) return false;
      for (var i = 0; i < order.length; i++) {
        for (var j = 0; j < 3; j++) if (order[i][j] !== writtenOrder[i][j]) return false;
      }
      return true;
    }

    function keysOf(order) {
      return Array.isArray(order) ? order.map(function (entry) { return Array.isArray(entry) ? entry[0] : entry; }) : [];
    }

    function refused() {
      if (refusedTold) return;
      refusedTold = true;
      alertUser(STORE_REFUSED_MESSAGE);
    }

    // What changed since the last write: put, deleted, and the new order
    // when documents came, went or moved.
    function changes() {
      var put = [];
      var present = new Set();
      store.list.forEach(function (doc) {
        var key = keyOf(doc);
        present.add(key);
        if (!sameAs(doc, written.get(key))) put.push({ key: key, doc: doc });
      });
      var gone = [];
      written.forEach(function (last, key) { if (!present.has(key)) gone.push(key); });
      var order = orderOf(store.list);
      return { put: put, gone: gone, order: sameOrder(order) ? null : order };
    }

    function write(change) {
      return database().then(function (db) {
        var tx = db.transaction([kind, ORDER_STORE], 'readwrite');
        var done = transactionDone(tx);
        try {
          var records = tx.objectStore(kind);
          change.put.forEach(function (item) { records.put(item.doc, item.key); });
          change.gone.forEach(function (key) { records.delete(key); });
          if (change.order) tx.objectStore(ORDER_STORE).put(change.order, kind);
        } catch (error) {
          // Nothing of a write goes in unless all of it does.
          done.catch(function () {});
          tx.abort();
          throw error;
        }
        if (typeof tx.commit === 'function') tx.commit();
        return done;
      });
    }

    // Writes what changed. A refused write (the disk is full) keeps the list
    // in memory as it is and marks what it carried as not written, so that
    // the next write tries it again; the user is told once, until a write
    // goes through again. Answers whether everything was stored.
    function save() {
      var change = changes();
      if (!change.put.length && !change.gone.length && !change.order) return Promise.resolve(true);
      change.put.forEach(function (item) { written.set(item.key, snapshot(item.doc)); });
      change.gone.forEach(function (key) { written.delete(key); });
      if (change.order) writtenOrder = change.order;
      var seq = ++writeSeq;
      return track(write(change).then(function () {
        // Only a write started after the last refusal shows there is room.
        if (seq > lastRefused) refusedTold = false;
        return true;
      }, function () {
        // A write started before this one was refused took what it carried
        // for stored, so its success shows no room either.
        lastRefused = writeSeq;
        change.put.forEach(function (item) { written.delete(item.key); });
        writtenOrder = null;
        refused();
        return false;
      }));
    }

    function readStored(db) {
      var tx = db.transaction([kind, ORDER_STORE], 'readonly');
      var records = tx.objectStore(kind);
      return Promise.all([
        requestDone(tx.objectStore(ORDER_STORE).get(kind)),
        requestDone(records.getAllKeys()),
        requestDone(records.getAll())
      ]).then(function (got) {
        var byKey = new Map();
        got[1].forEach(function (key, i) { byKey.set(key, got[2][i]); });
        var order = keysOf(got[0]);
        var list = [];
        var listed = [];
        order.forEach(function (key) {
          if (!byKey.has(key)) return;
          listed.push(key);
          list.push({ key: key, doc: byKey.get(key) });
          byKey.delete(key);
        });
        // A record the order does not name is still the user's.
        byKey.forEach(function (doc, key) { list.push({ key: key, doc: doc }); });
        return list;
      });
    }

    function adopt(entries) {
      store.list = entries.map(function (entry) {
        keys.set(entry.doc, entry.key);
        written.set(entry.key, snapshot(entry.doc));
        return entry.doc;
      });
      writtenOrder = orderOf(store.list);
      store.currentId = store.list.length ? store.list[0].id : null;
    }

    // The old entry, parsed; null when there is none; false when it cannot
    // be read (kept as it is, and the user is told).
    function legacyList() {
      var raw = null;
      try { raw = localStorage.getItem(legacyKey); } catch (e) { return null; }
      if (raw === null) return null;
      var list;
      try { list = JSON.parse(raw); } catch (e) { return false; }
      if (!Array.isArray(list)) return false;
      return list.filter(function (doc) { return doc !== null && typeof doc === 'object' && !Array.isArray(doc); });
    }

    // The old documents go after any already in the store, and each is
    // read back before the old entry is freed.
    function moveIn(db, moved) {
      return readStored(db).then(function (existing) {
        var entries = existing.slice();
        var used = new Set(existing.map(function (e) { return e.key; }));
        var fresh = moved.map(function (doc, i) {
          var key = typeof doc.id === 'string' && doc.id && !used.has(doc.id) ? doc.id : '~moved-' + i;
          used.add(key);
          return { key: key, doc: doc };
        });
        entries = entries.concat(fresh);
        var tx = db.transaction([kind, ORDER_STORE], 'readwrite');
        var done = transactionDone(tx);
        try {
          fresh.forEach(function (e) { tx.objectStore(kind).put(e.doc, e.key); });
          tx.objectStore(ORDER_STORE).put(entries.map(function (e) { return [e.key, e.doc.id, e.doc[titleField]]; }), kind);
        } catch (error) {
          done.catch(function () {});
          tx.abort();
          throw error;
        }
        return done.then(function () { return readStored(db); }).then(function (back) {
          var byKey = new Map(back.map(function (e) { return [e.key, JSON.stringify(e.doc)]; }));
          var whole = fresh.every(function (e) { return byKey.get(e.key) === JSON.stringify(e.doc); });
          if (!whole) throw new Error('the moved documents did not read back');
          try { localStorage.removeItem(legacyKey); } catch (e) { /* freed next time */ }
          return back;
        });
      });
    }

    // The list's items and its first document, read without the others'
    // contents; null when there is nothing stored yet, an old list is still
    // to move in, or the store cannot be read — the full load that follows
    // then says why.
    function peek() {
      if (legacyList() !== null) return Promise.resolve(null);
      return database().then(function (db) {
        var tx = db.transaction([kind, ORDER_STORE], 'readonly');
        return requestDone(tx.objectStore(ORDER_STORE).get(kind)).then(function (order) {
          if (!Array.isArray(order) || !order.length || !Array.isArray(order[0])) return null;
          return requestDone(tx.objectStore(kind).get(order[0][0])).then(function (first) {
            if (!first) return null;
            early = { key: order[0][0], fields: snapshot(first) };
            var items = order.map(function (entry) {
              var item = { id: entry[1] };
              item[titleField] = entry[2];
              return item;
            });
            return { first: first, items: items };
          });
        });
      }).catch(function () { return null; });
    }

    // Loads the list. The old entry, if any, moves in first; when the store
    // cannot be opened or written, the documents are kept in memory and the
    // user is told they are not stored.
    function load() {
      var old = legacyList();
      if (old === false) alertUser(UNREADABLE_MESSAGE.replace('{key}', legacyKey));
      return database().then(function (db) {
        if (!old) return readStored(db);
        return moveIn(db, old).catch(function () {
          refused();
          return old.map(function (doc) { return { key: keyOf(doc), doc: doc }; });
        });
      }).then(adopt, function () {
        alertUser(NO_STORE_MESSAGE);
        adopt(old ? old.map(function (doc) { return { key: keyOf(doc), doc: doc }; }) : []);
      });
    }

    var store = {
      list: [],
      currentId: null,
      get current() {
        for (var i = 0; i < this.list.length; i++) if (this.list[i].id === this.currentId) return this.list[i];
        return null;
      },
      load: load,
      peek: peek,
      save: save,
      // Whether `doc` is the record the early show put on screen, as it was
      // read then: the screen can stay as it is. Asked once, by the wiring;
      // the early show is forgotten after.
      keepsEarlyShow: function (doc) {
        var shown = early;
        early = null;
        return !!shown && !!doc && keys.get(doc) === shown.key && sameAs(doc, shown.fields);
      },
      // A new record goes to the front and becomes current.
      add: function (doc) {
        this.list.unshift(doc);
        this.currentId = doc.id;
        save();
        return doc;
      },
      remove: function (id) {
        this.list = this.list.filter(function (doc) { return doc.id !== id; });
        if (this.currentId === id) this.currentId = this.list.length ? this.list[0].id : null;
        save();
      },
      find: function (field, value) {
        for (var i = 0; value && i < this.list.length; i++) if (this.list[i][field] === value) return this.list[i];
        return null;
      },
      // The list as the store holds it now, in list order, once the writes
      // started so far are done.
      stored: function () {
        return whenWritten().then(database).then(readStored).then(function (entries) {
          return entries.map(function (e) { return e.doc; });
        });
      }
    };
    stores[kind] = store;
    stores[legacyKey] = store;
    return store;
  }

  // The list one editor has stored (named by its kind or its old key), as
  // the store holds it once the writes started so far are done.
  function stored(name) {
    var store = stores[name];
    return store ? store.stored() : Promise.resolve(null);
  }

  // ---------- The list on screen ----------

  // One item per document in list order; the current one is `active`.
  function paintList(listEl, store, titleField, defaultTitle) {
    var items = document.createDocumentFragment();
    store.list.forEach(function (doc) {
      var li = document.createElement('li');
      li.textContent = asText(doc[titleField]) || defaultTitle;
      li.title = asText(doc[titleField]);
      li.setAttribute('data-id', doc.id);
      if (doc.id === store.currentId) li.className = 'active';
      items.appendChild(li);
    });
    listEl.replaceChildren(items);
  }

  // A click on an item names the document to show.
  function onItemClick(listEl, show) {
    listEl.addEventListener('click', function (event) {
      var item = event.target.closest ? event.target.closest('li[data-id]') : null;
      if (item && listEl.contains(item)) show(item.getAttribute('data-id'));
    });
  }

  // ---------- Counting ----------

  // One U+4E00–U+9FA5 character is a word, and so is each maximal run of
  // ASCII letters.
  function isLetter(c) {
    return (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  }

  // Words in text[from, to), where neither end cuts through a letter run.
  function countWords(text, from, to) {
    var words = 0;
    var inRun = false;
    if (from === undefined) from = 0;
    if (to === undefined) to = text.length;
    for (var i = from; i < to; i++) {
      var c = text.charCodeAt(i);
      if (isLetter(c)) {
        if (!inRun) words++;
        inRun = true;
      } else {
        inRun = false;
        if (c >= 0x4E00 && c <= 0x9FA5) words++;
      }
    }
    return words;
  }

  // ---------- Delayed writes ----------

  // A write that waits for a pause: each start replaces the waiting one.
  // `flush` runs a waiting write at once; leaving the page flushes them all.
  var delays = [];

  function delayed() {
    var timer = null;
    var run = null;
    var delay = {
      start: function (ms, fn) {
        if (timer !== null) clearTimeout(timer);
        run = fn;
        timer = setTimeout(function () {
          timer = null;
          run = null;
          fn();
        }, ms);
      },
      pending: function () { return timer !== null; },
      cancel: function () {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        run = null;
      },
      flush: function () {
        if (timer === null) return false;
        var fn = run;
        delay.cancel();
        fn();
        return true;
      }
    };
    delays.push(delay);
    return delay;
  }

  // Leaving the page (closing, reloading) must not drop the edits still
  // waiting for their write delay. The writes themselves finish in the
  // store's own process; the shell waits for `whenWritten` before quitting.
  // A write refused earlier is tried once more on the way out.
  function leave() {
    delays.forEach(function (delay) { delay.flush(); });
    kinds.forEach(function (kind) { stores[kind].save(); });
  }

  window.addEventListener('pagehide', leave);

  // ---------- The first document, early ----------

  /*
   * A start shows the list and its first document before every document's
   * content is read, read-only until the editor is wired: with a large store
   * the user sees the document long before the rest is in. The wiring then
   * keeps what is on screen when the document is still the same
   * (store.keepsEarlyShow), so a large document is rendered once. `view`
   * says how one editor shows things:
   *   listEl, titleField, defaultTitle   its list
   *   show(doc)       puts a document's fields on screen, rendered and inert
   *   readOnly(on)    stops or allows input
   *   opensWindow     the editor the window opens on marks the moment
   * Answers whether a document was shown.
   */
  function showFirst(store, view) {
    return store.peek().then(function (found) {
      if (!found) return false;
      paintList(view.listEl, { list: found.items, currentId: found.first.id }, view.titleField, view.defaultTitle);
      view.show(found.first);
      view.readOnly(true);
      if (view.opensWindow) firstShown();
      return true;
    });
  }

  // Marks, once, the moment the first document is on screen.
  var shownMarked = false;
  function firstShown() {
    if (shownMarked) return;
    shownMarked = true;
    if (typeof performance !== 'undefined' && performance.mark) performance.mark('zorvane:first-document');
  }

  window.DocList = {
    createStore: createStore,
    paintList: paintList,
    onItemClick: onItemClick,
    countWords: countWords,
    isLetter: isLetter,
    delayed: delayed,
    whenWritten: whenWritten,
    firstShown: firstShown,
    showFirst: showFirst,
    stored: stored
  };
})();
