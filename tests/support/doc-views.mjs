// What each editor shows of its documents, read in the page: the list (the
// current one starred, each with its tooltip), the title, the text and the
// counts. Passed to page.evaluate, so each reads only the page.

export const mdView = () => ({
  items: [...document.querySelectorAll('#doc-items li')].map((li) =>
    `${li.classList.contains('active') ? '*' : ''}${li.textContent}|${li.title}`),
  title: document.getElementById('doc-title').value,
  editor: MDText.getText(),
  preview: document.getElementById('md-preview').innerHTML,
  count: document.getElementById('md-count').textContent,
});

export const htmlView = () => ({
  items: [...document.querySelectorAll('#html-doc-items li')].map((li) =>
    `${li.classList.contains('active') ? '*' : ''}${li.textContent}|${li.title}`),
  title: document.getElementById('html-title').value,
  editor: document.getElementById('html-editor').innerHTML,
  source: document.getElementById('html-src').value,
  count: document.getElementById('html-count').textContent,
});
