-- The ledger: a local SQLite database of everything that happened in HQ.
--
-- It is built only from plain-text files on this computer (the HQ lists, the
-- logs, the reports, the conversation transcript, the assistant's notes, the
-- projects' git history and the owner's facts), so it can always be dropped
-- and rebuilt with `memory.sh ingest --full`. memory.sh applies this file on
-- every open; every statement therefore creates its object only when it is
-- not there yet, and never changes or drops anything.
--
-- Columns added after the first ledgers were built (records.src_key,
-- deletions.src_key and their indexes, the embeddings and facts tables) are
-- added by memory.sh itself when an older ledger lacks them: additively, so an
-- old file keeps every row it holds.

PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;

-- One row per atomic thing that happened. Append-only: a row changes only when
-- today's redaction of its own source words differs from what is stored, and
-- goes away only by the owner's delete (which leaves a tombstone below).
CREATE TABLE IF NOT EXISTS records (
  id          INTEGER PRIMARY KEY,
  -- sha256 over source, kind, ts and text AFTER redaction: follows the text,
  -- keeps two source texts that redact alike one row; not the identity.
  hash        TEXT NOT NULL UNIQUE,
  -- The identity: HMAC-SHA256 under the ledger's own key
  -- (ledger_meta.hmac_key) over source, kind, ts and the text BEFORE
  -- redaction, so a changed rule never duplicates a row. Null only on old rows
  -- until an ingest re-keys them.
  src_key     TEXT,
  source      TEXT NOT NULL,
  -- One of queue, ask, todo, delegation, decision, promotion, drain, report,
  -- brief, status_event, recap, project, transcript_turn, dossier, journal,
  -- git_commit, history_turn (and owner_fact for the owner's facts).
  kind        TEXT NOT NULL,
  project     TEXT NOT NULL DEFAULT 'hq',   -- a registry slug, or 'hq'
  team        TEXT NOT NULL DEFAULT 'hq',
  -- RFC 3339 UTC when the source carries a time, else the file's mtime.
  ts          TEXT,
  -- Whole, never truncated; only ever the redacted words.
  text        TEXT NOT NULL,
  -- JSON: ids, states, paths, session ids, statuses.
  meta        TEXT NOT NULL DEFAULT '{}',
  -- 1 when the ingest filter rewrote the text.
  redacted    INTEGER NOT NULL DEFAULT 0,
  ingested_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS records_kind_ts ON records(kind, ts);
CREATE INDEX IF NOT EXISTS records_ts      ON records(ts);
CREATE INDEX IF NOT EXISTS records_project ON records(project);
CREATE INDEX IF NOT EXISTS records_source  ON records(source);

-- Full-text index over the records, external content: the text lives once, in
-- records; the triggers keep the index in step with every insert, delete and
-- update. memory.sh rebuilds it after a delete or rewrite so no index page
-- keeps words the table no longer has.
CREATE VIRTUAL TABLE IF NOT EXISTS records_fts USING fts5(
  text, source, kind, project,
  content='records',
  content_rowid='id',
  tokenize='porter unicode61 remove_diacritics 2'
);

CREATE TRIGGER IF NOT EXISTS records_ai AFTER INSERT ON records BEGIN
  INSERT INTO records_fts(rowid, text, source, kind, project)
  VALUES (new.id, new.text, new.source, new.kind, new.project);
END;

CREATE TRIGGER IF NOT EXISTS records_ad AFTER DELETE ON records BEGIN
  INSERT INTO records_fts(records_fts, rowid, text, source, kind, project)
  VALUES ('delete', old.id, old.text, old.source, old.kind, old.project);
END;

CREATE TRIGGER IF NOT EXISTS records_au AFTER UPDATE ON records BEGIN
  INSERT INTO records_fts(records_fts, rowid, text, source, kind, project)
  VALUES ('delete', old.id, old.text, old.source, old.kind, old.project);
  INSERT INTO records_fts(rowid, text, source, kind, project)
  VALUES (new.id, new.text, new.source, new.kind, new.project);
END;

-- Last-ingested state per source file (or "git:<slug>" per repository): a
-- file is read again only when its mtime, size or reading kind changed.
CREATE TABLE IF NOT EXISTS sources (
  path          TEXT PRIMARY KEY,
  kind          TEXT,
  mtime         REAL,
  size          INTEGER,
  last_ingested TEXT,
  records       INTEGER NOT NULL DEFAULT 0
);

-- One row per ingest run.
CREATE TABLE IF NOT EXISTS runs (
  id       INTEGER PRIMARY KEY,
  started  TEXT NOT NULL,
  finished TEXT,
  mode     TEXT,                       -- 'full' or 'incremental'
  added    INTEGER NOT NULL DEFAULT 0,
  scanned  INTEGER NOT NULL DEFAULT 0,
  redacted INTEGER NOT NULL DEFAULT 0
);

-- Tombstones of the owner's deletes. They keep the content hash (and, once
-- pinned, the identity key) and nothing of the text, so no later ingest can
-- bring a deleted record back.
CREATE TABLE IF NOT EXISTS deletions (
  hash       TEXT PRIMARY KEY,
  src_key    TEXT,
  record_id  INTEGER,
  kind       TEXT,
  source     TEXT,
  deleted_at TEXT NOT NULL
);

-- Small settings of this ledger file: hmac_key (32 random bytes as hex, made
-- on first open; it lives and dies with this file).
CREATE TABLE IF NOT EXISTS ledger_meta (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);

-- Deletion is real on disk: memory.sh opens every connection with
-- secure_delete on, and after a delete, a rewrite or a rescrub it rebuilds the
-- full-text index, vacuums the file and truncates the write-ahead log, so no
-- free page still holds removed words.
