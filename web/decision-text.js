// Reading a Decision the way HQ writes it: a plain question, then clauses led by
// "Why it matters:" and "Recommend:", all on one line. The card treats each piece
// differently, so the text is split here, and the Decisions are put in order.
// Pure: no document, no core calls.

export const WHY_LABEL = 'Why it matters:';
export const RECOMMEND_LABEL = 'Recommend:';

const LABELS = [WHY_LABEL, RECOMMEND_LABEL];

// Index ranges [start, end) that lie inside an inline code span, so a label
// quoted between backticks is read as words, not as a label.
function codeSpans(text) {
  const spans = [];
  let open = -1;
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '`') continue;
    if (open < 0) open = i;
    else {
      spans.push([open, i + 1]);
      open = -1;
    }
  }
  return spans;
}

function labelsIn(text) {
  const spans = codeSpans(text);
  const inCode = (i) => spans.some(([a, b]) => i > a && i < b);
  const found = [];
  for (const label of LABELS) {
    let at = text.indexOf(label);
    while (at >= 0) {
      const startsWord = at === 0 || /\s/.test(text[at - 1]);
      if (startsWord && !inCode(at)) found.push({ at, label });
      at = text.indexOf(label, at + label.length);
    }
  }
  return found.sort((a, b) => a.at - b.at);
}

// Where each sentence of a clause starts: a sentence ends at ".", "?" or "!"
// followed by white space, or at the clause's end.
function sentenceStarts(clause) {
  const starts = [0];
  for (let i = 0; i < clause.length - 1; i++) {
    if ('.?!'.includes(clause[i]) && /\s/.test(clause[i + 1])) {
      let j = i + 1;
      while (j < clause.length && /\s/.test(clause[j])) j++;
      if (j < clause.length) starts.push(j);
      i = j - 1;
    }
  }
  return starts;
}

// The part of a clause that stays with its label, and the part that goes back
// to the question: from the first later sentence that ends in "?".
function cutClause(clause) {
  const starts = sentenceStarts(clause);
  for (let k = 1; k < starts.length; k++) {
    const end = k + 1 < starts.length ? starts[k + 1] : clause.length;
    if (clause.slice(starts[k], end).trim().endsWith('?')) {
      return { keep: clause.slice(0, starts[k]), back: clause.slice(starts[k]) };
    }
  }
  return { keep: clause, back: '' };
}

export function splitDecision(text) {
  const s = typeof text === 'string' ? text : text === undefined || text === null ? '' : String(text);
  const found = labelsIn(s);
  if (!found.length) return { question: s, why: [], recommend: [], labelled: false };
  const question = [s.slice(0, found[0].at)];
  const why = [];
  const recommend = [];
  found.forEach((f, i) => {
    const from = f.at + f.label.length;
    const to = i + 1 < found.length ? found[i + 1].at : s.length;
    const { keep, back } = cutClause(s.slice(from, to));
    const piece = keep.trim();
    if (piece) (f.label === WHY_LABEL ? why : recommend).push(piece);
    if (back) question.push(back);
  });
  return {
    question: question.map((p) => p.trim()).filter(Boolean).join(' '),
    why,
    recommend,
    labelled: true,
  };
}

// ---------------------------------------------------------------- order

const RANKS = { urgent: 0, high: 1, normal: 2, medium: 2, low: 3 };

export function priorityRank(priority) {
  if (typeof priority === 'number' && Number.isInteger(priority) && priority >= 0 && priority <= 9) return priority;
  if (typeof priority !== 'string') return 2;
  const p = priority.trim().toLowerCase();
  if (Object.hasOwn(RANKS, p)) return RANKS[p];
  const m = /^p?([0-9])$/.exec(p);
  return m ? Number(m[1]) : 2;
}

// The moment in a Decision's id, in ms: "q-" ids carry a compact UTC stamp,
// "d-" ids the local date and time of their report's name. NaN without one.
export function askIdTime(id) {
  const s = typeof id === 'string' ? id : '';
  let m = /^q-(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z/.exec(s);
  if (m) return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  m = /^d-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})-/.exec(s);
  if (m) return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]).getTime();
  return NaN;
}

export function sortAsks(asks) {
  const list = Array.isArray(asks) ? asks : [];
  return list
    .map((ask, index) => ({ ask, index, rank: priorityRank(ask && ask.priority), time: askIdTime(ask && ask.id) }))
    .sort((a, b) => {
      if (a.rank !== b.rank) return a.rank - b.rank;
      const at = Number.isNaN(a.time);
      const bt = Number.isNaN(b.time);
      if (at !== bt) return at ? 1 : -1;
      if (!at && a.time !== b.time) return b.time - a.time;
      return a.index - b.index;
    })
    .map((e) => e.ask);
}
