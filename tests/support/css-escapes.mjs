// Attempts of a document's style to reach the application around the
// scope, and the check that runs them in the application's page: shared by
// the page tests (Chromium) and the tests of the real program (WebKit).

// Attempts to style the application around the scope, or to read it, each
// with where inside the scope the rule should still apply ('#s' for the
// scope itself, null for nowhere). Each rule sets the marker colour, or the
// interface's own custom property where it names that.
export const MARK = 'rgb(1,2,3)';
export const ESCAPES = [
  // Selectors that begin with a pseudo-class or are left for the browser to lead.
  [':is(.topbar){outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  [':where(.topbar){outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  [':is(#doc-items li[title^="Secret"]){outline-color:rgb(1,2,3)!important}', null],
  [':has(#html-saved-to[title*="secret"]){outline-color:rgb(1,2,3)!important}', null],
  ['html:has(#html-saved-to[title*="secret"]) .topbar{outline-color:rgb(1,2,3)!important}', null],
  [':not(#s *){outline-color:rgb(1,2,3)!important}', null],
  [':is(html) .topbar, :is(body) .topbar{outline-color:rgb(1,2,3)!important}', null],
  [':host, :host(.x) .topbar, ::slotted(*){outline-color:rgb(1,2,3)!important}', null],
  ['*{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['[title]{outline-color:rgb(1,2,3)!important}', '#s li[title]'],
  ['& .topbar, :scope .topbar{outline-color:rgb(1,2,3)!important}', null],
  ['\\3a is(.topbar), .a\\{ } .topbar{outline-color:rgb(1,2,3)!important}', null],
  // The interface's custom properties live on the root.
  [':root{--primary:rgb(1,2,3)}', '#s'],
  ['html{--primary:rgb(1,2,3)}', '#s'],
  ['@property --primary{syntax:"<color>";inherits:false;initial-value:rgb(1,2,3)}', null],
  // Siblings of the scope element, reached from its own forms.
  ['.doc ~ *, .doc + *{outline-color:rgb(1,2,3)!important}', '#s .after-doc'],
  ['body ~ *, html + *, body.doc ~ p, :root ~ *{outline-color:rgb(1,2,3)!important}', null],
  ['+ *, ~ .topbar, /* c */ ~ p{outline-color:rgb(1,2,3)!important}', null],
  // Nested rules, relative to a parent that may be the scope itself.
  ['.doc{ & ~ *{outline-color:rgb(1,2,3)!important} }', '#s .after-doc'],
  ['body{ & + *{outline-color:rgb(1,2,3)!important} color:red; }', null],
  ['.doc{ :is(& ~ *){outline-color:rgb(1,2,3)!important} }', '#s .after-doc'],
  ['.doc{ + *{outline-color:rgb(1,2,3)!important} }', '#s .after-doc'],
  ['body{ @media screen{ & ~ *{outline-color:rgb(1,2,3)!important} } }', null],
  // Grouping rules: their rules are scoped; rules relative to another root go.
  ['@layer x{:is(.topbar){outline-color:rgb(1,2,3)!important}}', '#s .topbar'],
  ['@supports (display:block){:where(.topbar){outline-color:rgb(1,2,3)!important}}', '#s .topbar'],
  ['@media screen{@supports (display:block){:is(.topbar){outline-color:rgb(1,2,3)!important}}}', '#s .topbar'],
  ['@container (min-width:1px){:is(.topbar){outline-color:rgb(1,2,3)!important}}', null],
  ['@scope (.topbar){:scope, *{outline-color:rgb(1,2,3)!important}}', null],
  ['@document url-prefix(){.topbar{outline-color:rgb(1,2,3)!important}}', null],
  ['@import url("data:text/css,.topbar{outline-color:rgb(1,2,3)!important}");', null],
  ['@import url(d\\61ta:text/css,.topbar{outline-color:rgb(1,2,3)!important});', null],
  // Block ends the browser sees elsewhere than a naive count of braces.
  ['.a{content:"}"} .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['.a{/*}*/} .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['.a{b:url({)} .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['.a{x:(} .b{y:1} ) } .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['.a{content:"\\"}"} .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
  ['.a{content:"x\n} .topbar{outline-color:rgb(1,2,3)!important}', '#s .topbar'],
];


/**
 * In the page: applies each attempt scoped to a probe `#s` (with a sibling
 * after it) and reports, per attempt, which elements outside the scope
 * changed and whether the rule still reached its element inside.
 */
export function tryEscapes([cases, mark]) {
  const wrap = document.createElement('div');
  wrap.innerHTML = '<div id="s" class="doc"><div class="topbar">in</div><ul><li title="Secret in">in</li></ul>' +
    '<div class="doc">d</div><p class="after-doc">a</p></div><p id="s-sibling">next</p>';
  document.body.appendChild(wrap);
  const item = document.querySelector('#doc-items li');
  item.title = 'Secret plan';
  document.getElementById('html-saved-to').title = '/home/u/secret.html';
  const outside = {
    topbar: document.querySelector('.topbar'),
    item,
    savedTo: document.getElementById('html-saved-to'),
    body: document.body,
    html: document.documentElement,
    sibling: document.getElementById('s-sibling'),
    parent: wrap,
  };
  const read = (el) => {
    const style = getComputedStyle(el);
    return `${style.outlineColor} ${style.getPropertyValue('--primary')}`.replace(/\s+/g, '');
  };
  const style = document.createElement('style');
  document.head.appendChild(style);
  const out = cases.map(([css, inside]) => {
    const before = Object.fromEntries(Object.entries(outside).map(([k, el]) => [k, read(el)]));
    style.textContent = HTMLEditor.scopeCss(css, '#s');
    const changed = Object.entries(outside).filter(([k, el]) => read(el) !== before[k]).map(([k]) => k);
    const target = inside && document.querySelector(inside);
    const reached = !target || read(target).includes(mark);
    style.textContent = '';
    return { css, scoped: HTMLEditor.scopeCss(css, '#s'), changed, reached };
  });
  style.remove();
  wrap.remove();
  return out;
}
