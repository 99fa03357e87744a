// The SQL of the server schema: roles, grants, tables, event triggers.
//
// Events. A statement that writes an archive table logs its events in one
// row of zelmde_event_log (a statement-level trigger over the transition
// table, the fields of all rows packed back to back), unnumbered. At commit a
// deferred constraint trigger numbers every unnumbered row of its
// transaction by updating the one row of zelmde_event_counter. Its row lock
// is held until the transaction has ended, so numbers follow commit order
// and a snapshot always sees a prefix of them: a subscriber that reads
// "after the last number I saw" misses nothing. The update is part of the
// transaction, so a rollback or a crash takes its numbers back: numbers are
// gap-free, and a gap only ever means events the log no longer keeps. Only
// the numbering and the commit itself are serialised, not the writing; only
// writers (through the trigger) can take the counter's lock.
#include "stand-ins/zelmde-engine/postgres/schema.h"

#include "stand-ins/zelmde-engine/core/iso_time.h"
#include "stand-ins/zelmde-engine/postgres/pg_handle.h"

namespace zelmde_engine::postgres {

namespace {

// Replaces every "{key}" of `text` with its value.
std::string Fill(std::string text,
                 std::initializer_list<std::pair<std::string_view, std::string>> values) {
  // Each pair is replaced throughout the text before the next one is taken. A mark without a pair
  // stays in the text as it is.
  for (const auto& [key, value] : values) {
    std::string mark = "{" + std::string(key) + "}";
    // The search goes on behind the inserted value, so a value that contains its own mark is not
    // expanded again and the loop ends.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// IN ROLE makes each new role a member of the one before, so the writer has the reader's rights
// and the admin has both. That fixes the order of the statements, since a role must exist before
// another can join it. NOLOGIN makes them groups: logins get their rights by membership.
constexpr const char* kRoles = R"sql(
CREATE ROLE {reader} NOLOGIN;
CREATE ROLE {writer} NOLOGIN IN ROLE {reader};
CREATE ROLE {admin} NOLOGIN IN ROLE {writer};
)sql";

// Numbering example: a transaction logs two rows with 3 and 2 events, and nextval gives 101. The
// counts before them are 0 and 3, so they get 101..103 and 104..105, and setval moves the sequence
// to 105. A row is deleted only when its last number is old enough, so the log can keep slightly
// more than event_keep events, never part of a row. Default privileges affect only tables created
// later, so they precede the tables, and the REVOKEs follow the tables they restrict. Trigger
// functions are SECURITY DEFINER because writers may not touch the log themselves.
constexpr const char* kSchema = R"sql(
REVOKE ALL ON DATABASE {database} FROM PUBLIC;
GRANT CONNECT ON DATABASE {database} TO {reader};
-- The writer stages bulk upserts in a temporary table.
GRANT TEMPORARY ON DATABASE {database} TO {writer};
GRANT USAGE ON SCHEMA public TO {reader};
GRANT CREATE ON SCHEMA public TO {admin};
SET LOCAL ROLE {admin};

ALTER DEFAULT PRIVILEGES FOR ROLE {admin} IN SCHEMA public GRANT SELECT ON TABLES TO {reader};
ALTER DEFAULT PRIVILEGES FOR ROLE {admin} IN SCHEMA public
  GRANT INSERT, UPDATE, DELETE ON TABLES TO {writer};
ALTER DEFAULT PRIVILEGES FOR ROLE {admin} IN SCHEMA public
  GRANT USAGE, SELECT ON SEQUENCES TO {writer};

CREATE TABLE public.arch (
  id integer NOT NULL,
  dt timestamptz NOT NULL {dt_check},
  val double precision,
  state integer NOT NULL DEFAULT 0,
  PRIMARY KEY (id, dt)
);
-- The calculation texts. `SELECT * FROM t_calc` answers in id order (the
-- record number of a text is its place in that order), so t_calc is a view,
-- writable like a table, over the keyed table.
CREATE TABLE public.zelmde_calc (id integer PRIMARY KEY, text text);
CREATE VIEW public.t_calc AS SELECT id, text FROM public.zelmde_calc ORDER BY id;

-- Named procedures: one statement each, parameters written :NAME.
CREATE TABLE public.zelmde_procedures (name text PRIMARY KEY, sql text NOT NULL);
REVOKE INSERT, UPDATE, DELETE ON public.zelmde_procedures FROM {writer};
)sql";

// The event objects a schema has: what kSchema creates and what an upgrade
// of an older schema ends with. Run as the admin group.
constexpr const char* kEventObjects = R"sql(
-- How long the log keeps events: every event committed within keep_time,
-- and, when keep_most is set, at most that many of the newest. With
-- events_in_notify, commits send their events, signed, to each event client
-- that registered a key (zelmde_event_keys).
CREATE TABLE public.zelmde_settings (
  event_keep_time interval NOT NULL DEFAULT '{keep_time}' CHECK (event_keep_time >= interval '0'),
  event_keep_most bigint CHECK (event_keep_most > 0),
  events_in_notify boolean NOT NULL DEFAULT true
);
INSERT INTO public.zelmde_settings DEFAULT VALUES;
REVOKE INSERT, UPDATE, DELETE ON public.zelmde_settings FROM {writer};

-- The number of the last event committed. The numbering updates its one
-- row at commit: the row lock orders commits, a rollback or a crash undoes
-- the update with the rest of the transaction, so numbers are gap-free.
-- Nobody but the admin group may update or lock it (FOR UPDATE and LOCK
-- TABLE above ACCESS SHARE need UPDATE); readers only read it.
-- next_trim: when the log is next looked at for events older than the
-- keep time.
CREATE TABLE public.zelmde_event_counter (
  last bigint NOT NULL,
  next_trim timestamptz NOT NULL DEFAULT '-infinity'
) WITH (fillfactor = 10);
INSERT INTO public.zelmde_event_counter (last) VALUES (0);
REVOKE ALL ON public.zelmde_event_counter FROM {reader}, {writer};
GRANT SELECT ON public.zelmde_event_counter TO {reader};

-- The event log. A row holds the events of one statement (format 1: per
-- event int4 id, timestamptz dt, a null byte and float8 val, int4 state, all
-- in binary send form; format 2: one event's fields as the engine encodes
-- them). first..last are its events' numbers and `raised` the time they
-- were numbered, set at commit.
CREATE SEQUENCE public.zelmde_event_order;
CREATE TABLE public.zelmde_event_log (
  first bigint,
  last bigint,
  written bigint NOT NULL DEFAULT nextval('public.zelmde_event_order'),
  name text NOT NULL,
  format smallint NOT NULL,
  count integer NOT NULL,
  fields bytea NOT NULL,
  raised timestamptz NOT NULL DEFAULT now()
);
-- A bulk write's events are one value of megabytes (25 bytes an event).
-- PostgreSQL's default pglz compression of it cost the server 1.2-1.4 s per
-- million events, more than capturing and packing them; lz4 costs no more
-- than storing it as it is and still shrinks it 2.7 times. Servers built
-- without lz4 store it uncompressed.
DO $d$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_catalog.pg_settings
              WHERE name = 'default_toast_compression' AND 'lz4' = ANY (enumvals)) THEN
    ALTER TABLE public.zelmde_event_log ALTER COLUMN fields SET COMPRESSION lz4;
  ELSE
    ALTER TABLE public.zelmde_event_log ALTER COLUMN fields SET STORAGE EXTERNAL;
  END IF;
END
$d$;
CREATE UNIQUE INDEX zelmde_event_log_last ON public.zelmde_event_log (last);
CREATE INDEX zelmde_event_log_unnumbered ON public.zelmde_event_log (written) WHERE first IS NULL;
-- Only the engine's triggers write the log: nobody forges or drops an event.
REVOKE INSERT, UPDATE, DELETE ON public.zelmde_event_log FROM {writer};
REVOKE ALL ON SEQUENCE public.zelmde_event_order FROM {writer};

-- Durable subscribers: the number of the last event each one received, per
-- login and name. Nobody but the admin group touches the table; a login
-- reads and moves its own cursors through the functions below (and sees
-- them in zelmde_cursors), so nobody moves, drops or locks another's.
CREATE TABLE public.zelmde_subscribers (
  owner name NOT NULL,
  name text NOT NULL,
  position bigint NOT NULL,
  updated timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (owner, name)
);
REVOKE ALL ON public.zelmde_subscribers FROM {reader}, {writer};
)sql";

// The keys of the event clients, one per backend that registered one
// (zelmde_register_event_key), kept as HMAC-SHA256's padded keys: the
// commit trigger signs each client's copy of its events with that client's
// key. Nobody but the admin group reads or writes the table, so no other
// login can sign a notification. Run as the admin group.
constexpr const char* kEventKeys = R"sql(
CREATE TABLE public.zelmde_event_keys (
  pid integer PRIMARY KEY,
  inner_key bytea NOT NULL,
  outer_key bytea NOT NULL
);
REVOKE ALL ON public.zelmde_event_keys FROM {reader}, {writer};
)sql";

// The functions and views of the events, created or replaced. Run as the
// admin group.
//
// The trigger functions run on every evented commit, with the same plans
// each time ({generic_plans}): left to itself, PostgreSQL plans a statement
// whose generic plan it estimates dearer than its custom ones (the look-ups
// from NEW's `written` on, for one) anew at every call, which cost a
// one-value commit about 70 us, twice its statements' execution.
constexpr const char* kEventFunctions = R"sql(
CREATE OR REPLACE VIEW public.zelmde_cursors AS
  SELECT name, position, updated FROM public.zelmde_subscribers WHERE owner = session_user;
REVOKE ALL ON public.zelmde_cursors FROM {writer};
GRANT SELECT ON public.zelmde_cursors TO {reader};

CREATE OR REPLACE FUNCTION public.zelmde_load_cursor(subscriber text) RETURNS bigint
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  found bigint;
BEGIN
  SELECT position INTO found FROM public.zelmde_subscribers
   WHERE owner = session_user AND name = subscriber;
  IF found IS NULL THEN
    -- A cursor of a schema made before cursors had owners goes to the first
    -- login that asks for it.
    UPDATE public.zelmde_subscribers SET owner = session_user
     WHERE owner = '' AND name = subscriber RETURNING position INTO found;
  END IF;
  RETURN found;
END
$f$;

CREATE OR REPLACE FUNCTION public.zelmde_save_cursor(subscriber text, cursor bigint)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
  INSERT INTO public.zelmde_subscribers (owner, name, position)
  VALUES (session_user, subscriber, cursor)
  ON CONFLICT (owner, name) DO UPDATE SET position = EXCLUDED.position, updated = now();
$f$;

-- Registers the calling backend's event key (32 random bytes the client
-- made) and listens on the backend's own channel, {channel}_<pid>, where
-- commits send it their events signed with that key. The rows of backends
-- that ended go; a backend registering again replaces its key.
CREATE OR REPLACE FUNCTION public.zelmde_register_event_key(event_key bytea) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  padded bytea;
  i_key bytea;
  o_key bytea;
BEGIN
  IF octet_length(event_key) IS DISTINCT FROM 32 THEN
    RAISE EXCEPTION 'an event key is 32 bytes';
  END IF;
  padded := event_key || decode(repeat('00', 32), 'hex');
  i_key := padded;
  o_key := padded;
  FOR i IN 0..63 LOOP
    i_key := set_byte(i_key, i, get_byte(padded, i) # 54);  -- 0x36
    o_key := set_byte(o_key, i, get_byte(padded, i) # 92);  -- 0x5c
  END LOOP;
  DELETE FROM public.zelmde_event_keys k
   WHERE NOT EXISTS (SELECT 1 FROM pg_catalog.pg_stat_activity a WHERE a.pid = k.pid);
  INSERT INTO public.zelmde_event_keys (pid, inner_key, outer_key)
  VALUES (pg_backend_pid(), i_key, o_key)
  ON CONFLICT (pid) DO UPDATE SET inner_key = EXCLUDED.inner_key, outer_key = EXCLUDED.outer_key;
  EXECUTE format('LISTEN %I', '{channel}_' || pg_backend_pid());
END
$f$;

CREATE OR REPLACE FUNCTION public.zelmde_number_events() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
{generic_plans} AS $f$
DECLARE
  total bigint;
  rows bigint;
  newest bigint;
  keep_time interval;
  keep_most bigint;
  bytes bigint;
  payload text;
  trim_due timestamptz;
  young bigint;
  in_notify boolean;
BEGIN
  -- The first firing of a transaction numbers all of its rows; the others
  -- find nothing left to number. The rows it numbers are its own since the
  -- last numbering, `written` from NEW's on (the session takes `written` in
  -- order, the firings come in the order of the rows), so every look-up
  -- starts at NEW's key: the index entries of rows numbered before, dead
  -- until the next vacuum, are never walked. `bytes` bounds 3/4 of the
  -- payload below: each row's base64 texts and at most 42 bytes of numbers
  -- and separators.
  SELECT sum(count), count(*),
         sum(octet_length(fields) + octet_length(convert_to(name, 'UTF8')) + 32)
    INTO total, rows, bytes FROM public.zelmde_event_log
   WHERE first IS NULL AND written >= NEW.written;
  IF rows = 0 THEN
    RETURN NULL;
  END IF;
  -- The counter's row lock is held until the transaction ends, so numbers
  -- follow commit order; a rollback gives them back.
  UPDATE public.zelmde_event_counter SET last = last + total
    RETURNING last, next_trim INTO newest, trim_due;
  SELECT event_keep_time, event_keep_most, events_in_notify INTO keep_time, keep_most, in_notify
    FROM public.zelmde_settings;
  -- Each registered event client gets the transaction's events on its own
  -- channel when they fit (NOTIFY takes under 8000 bytes; base64 is 4/3 of
  -- the bytes, the tag 65 more), so that a subscriber that is up to date
  -- delivers them without reading the log. The numbering's UPDATE returns
  -- the text, so the rows are not looked up again; a transaction's one row
  -- (a one-value write's) needs no running sum.
  in_notify := in_notify AND bytes <= {payload_bytes};
  IF rows = 1 THEN
    UPDATE public.zelmde_event_log
       SET first = newest - total + 1, last = newest, raised = clock_timestamp()
     WHERE first IS NULL AND written >= NEW.written
    RETURNING CASE WHEN in_notify THEN
                newest::text || E'\n' || last || ' ' || format || ' ' || count || ' ' ||
                translate(encode(convert_to(name, 'UTF8'), 'base64'), E'\n', '') || ' ' ||
                translate(encode(fields, 'base64'), E'\n', '') END
      INTO payload;
  ELSE
    WITH p AS (
      SELECT ctid AS row_id, count,
             coalesce(sum(count) OVER (ORDER BY written
               ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before
        FROM public.zelmde_event_log WHERE first IS NULL AND written >= NEW.written
    ), numbered AS (
      UPDATE public.zelmde_event_log l
         SET first = newest - total + 1 + p.before, last = newest - total + p.before + p.count,
             raised = clock_timestamp()
        FROM p WHERE l.ctid = p.row_id
      RETURNING l.last, l.format, l.count, l.name, l.fields
    )
    SELECT CASE WHEN in_notify THEN
             newest::text || E'\n' ||
             string_agg(n.last || ' ' || n.format || ' ' || n.count || ' ' ||
                        translate(encode(convert_to(n.name, 'UTF8'), 'base64'), E'\n', '') ||
                        ' ' || translate(encode(n.fields, 'base64'), E'\n', ''),
                        E'\n' ORDER BY n.last) END
      INTO payload FROM numbered n;
  END IF;
  IF keep_most IS NOT NULL THEN
    DELETE FROM public.zelmde_event_log WHERE last <= newest - keep_most;
  END IF;
  -- Events older than the keep time go at most once a minute (a commit that
  -- finds the check due makes it), so that a commit pays nothing for it:
  -- rows are numbered in time order, so the old ones are a prefix, found
  -- from the oldest on. EXECUTE plans each time, for the log's size then.
  IF trim_due <= clock_timestamp() THEN
    EXECUTE 'SELECT last FROM public.zelmde_event_log WHERE last IS NOT NULL AND raised >= $1 '
            'ORDER BY last LIMIT 1'
      INTO young USING clock_timestamp() - keep_time;
    EXECUTE 'DELETE FROM public.zelmde_event_log WHERE last < $1' USING young;
    UPDATE public.zelmde_event_counter
       SET next_trim = clock_timestamp() + least(keep_time, interval '1 minute');
  END IF;
  -- Any login may NOTIFY any channel, so each copy carries HMAC-SHA256
  -- under its client's key, hex, before the text it signs: a client
  -- delivers only what verifies. The copies go first, so that a client has
  -- the events before the wake-up.
  IF in_notify THEN
    PERFORM pg_notify('{channel}_' || k.pid,
                      encode(sha256(k.outer_key || sha256(k.inner_key || convert_to(payload, 'UTF8'))),
                             'hex') || ' ' || payload)
       FROM public.zelmde_event_keys k;
  END IF;
  -- Everyone listening is woken with the number of the last event.
  PERFORM pg_notify('{channel}', newest::text);
  RETURN NULL;
END
$f$;

-- Logs the rows a statement wrote to an archive table as one row of events
-- named TG_ARGV[0].
CREATE OR REPLACE FUNCTION public.zelmde_archive_events() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
{generic_plans} AS $f$
BEGIN
  INSERT INTO public.zelmde_event_log (name, format, count, fields)
  SELECT TG_ARGV[0], {format}, count(*)::integer,
         string_agg(int4send(r.id) || timestamptz_send(r.dt) ||
                    CASE WHEN r.val IS NULL THEN '\x01'::bytea || float8send(0)
                         ELSE '\x00'::bytea || float8send(r.val) END ||
                    int4send(coalesce(r.state, 0)), ''::bytea)
    FROM new_rows r
  HAVING count(*) > 0;
  RETURN NULL;
END
$f$;

-- Which version of these functions the schema has (EventFunctionsOutdatedSql).
COMMENT ON FUNCTION public.zelmde_number_events() IS '{functions_version}';

REVOKE ALL ON FUNCTION public.zelmde_archive_events() FROM PUBLIC;
REVOKE ALL ON FUNCTION public.zelmde_number_events() FROM PUBLIC;
REVOKE ALL ON FUNCTION public.zelmde_register_event_key(bytea) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.zelmde_register_event_key(bytea) TO {reader};
REVOKE ALL ON FUNCTION public.zelmde_load_cursor(text), public.zelmde_save_cursor(text, bigint)
  FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.zelmde_load_cursor(text), public.zelmde_save_cursor(text, bigint)
  TO {reader};
)sql";

// A schema made before the numbering was gap-free: the log numbered from a
// sequence under an advisory lock, cursors without owners, and retention
// counted in events. The numbers go on from the last one logged or stored.
constexpr const char* kUpgradeEvents = R"sql(
LOCK TABLE public.zelmde_event_log, public.zelmde_subscribers, public.zelmde_settings
  IN EXCLUSIVE MODE;
CREATE TABLE public.zelmde_event_counter (
  last bigint NOT NULL,
  next_trim timestamptz NOT NULL DEFAULT '-infinity'
) WITH (fillfactor = 10);
INSERT INTO public.zelmde_event_counter (last)
  SELECT greatest((SELECT coalesce(max(last), 0) FROM public.zelmde_event_log),
                  (SELECT coalesce(max(position), 0) FROM public.zelmde_subscribers));
REVOKE ALL ON public.zelmde_event_counter FROM {reader}, {writer};
GRANT SELECT ON public.zelmde_event_counter TO {reader};
ALTER TABLE public.zelmde_settings
  ADD COLUMN event_keep_time interval NOT NULL DEFAULT '{keep_time}'
    CHECK (event_keep_time >= interval '0'),
  ADD COLUMN event_keep_most bigint CHECK (event_keep_most > 0),
  ADD COLUMN events_in_notify boolean NOT NULL DEFAULT true,
  DROP COLUMN event_keep;
ALTER TABLE public.zelmde_subscribers ADD COLUMN owner name NOT NULL DEFAULT '';
ALTER TABLE public.zelmde_subscribers ALTER COLUMN owner DROP DEFAULT,
  DROP CONSTRAINT zelmde_subscribers_pkey, ADD PRIMARY KEY (owner, name);
REVOKE ALL ON public.zelmde_subscribers FROM {reader}, {writer};
)sql";

constexpr const char* kNumberingTrigger = R"sql(
CREATE CONSTRAINT TRIGGER zelmde_number_events AFTER INSERT ON public.zelmde_event_log
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION public.zelmde_number_events();
)sql";

// ARCH_TIME(text): an ISO 8601 text as the time the archive stores, the
// same function as on SQLite (sqlite/arch_time.h), taking the same texts
// (core/iso_time.h) and reading a text without a zone as UTC. Immutable (its
// settings are its own), so a call with a constant text is read once, when
// the statement is planned, not once per row.
constexpr const char* kArchTime = R"sql(
CREATE FUNCTION public.arch_time(t text) RETURNS timestamptz
LANGUAGE plpgsql IMMUTABLE STRICT SET timezone = 'UTC' SET datestyle = 'ISO, YMD' AS $f$
BEGIN
  IF t ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2}([.][0-9]+)?)?([Zz]|[+-][0-9]{2}(:?[0-9]{2})?)?)?$'
     AND t !~ '[T ]24:' THEN
    BEGIN
      RETURN t::pg_catalog.timestamptz;
    EXCEPTION WHEN datetime_field_overflow OR invalid_datetime_format THEN
      NULL;  -- a day or an hour that does not exist
    END;
  END IF;
  RAISE EXCEPTION 'ARCH_TIME: the text is not an ISO 8601 time ({shapes})';
END
$f$;
)sql";

constexpr const char* kArchiveTable = R"sql(
SET LOCAL ROLE {admin};
CREATE TABLE public.{table} (
  id integer NOT NULL,
  dt timestamptz NOT NULL {dt_check},
  val double precision,
  state integer NOT NULL DEFAULT 0,
  PRIMARY KEY (id, dt)
);
)sql";

// Two triggers because PostgreSQL allows a transition table only on a trigger for a single event.
// The name new_rows is the one the function selects from. A statement trigger also fires when no
// row was touched, and the HAVING clause then logs nothing. An upsert fires both triggers, each
// with its own rows. There is no trigger for DELETE, so removed rows raise no event. A null val is
// packed as a flag byte and a zero float, which keeps each event at 4 + 8 + 1 + 8 + 4 = 25 bytes.
constexpr const char* kArchiveEvents = R"sql(
CREATE TRIGGER zelmde_events_insert AFTER INSERT ON public.{table}
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT
  EXECUTE FUNCTION public.zelmde_archive_events({event});
CREATE TRIGGER zelmde_events_update AFTER UPDATE ON public.{table}
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT
  EXECUTE FUNCTION public.zelmde_archive_events({event});
)sql";

constexpr const char* kGenericPlans = "SET plan_cache_mode = force_generic_plan";
// Says which kEventFunctions a schema has; a new text of the functions
// takes a new version, so that CreateServerDatabase brings them up to date.
// Functions made before the versions have no comment.
constexpr const char* kEventFunctionsVersion = "zelmde event functions 2";

std::string EventSql(const RoleNames& roles, const char* text) {
  return Fill(text, {{"reader", QuoteIdentifier(roles.reader)},
                     {"writer", QuoteIdentifier(roles.writer)},
                     {"admin", QuoteIdentifier(roles.admin)},
                     {"keep_time", kDefaultEventKeepTime},
                     {"channel", kEventChannel},
                     {"format", std::to_string(kFormatArchiveRows)},
                     {"payload_bytes", std::to_string(kPayloadEventBytes)},
                     {"generic_plans", kGenericPlans},
                     {"functions_version", kEventFunctionsVersion}});
}

}  // namespace

std::string ArchTimeFunctionSql() { return Fill(kArchTime, {{"shapes", kIsoTimeShapes}}); }

std::string ArchiveTimeCheck() {
  return "CONSTRAINT " + QuoteIdentifier(kArchiveTimeCheckName) +
         " CHECK (dt >= '1901-12-13 20:45:52+00' AND dt < '2038-01-19 03:14:08+00')";
}

// PostgreSQL limits identifiers to 63 bytes, and 56 plus the 7 of "_reader" or "_writer" just
// reaches that. Without the cut the server would shorten the names itself and lose the suffixes
// that tell them apart. The names are returned bare, so each use in SQL has to quote them.
RoleNames RolesOf(std::string_view database) {
  std::string base(database.substr(0, kMaxDatabaseName));
  return {base + "_reader", base + "_writer", base + "_admin"};
}

// Separate from the schema text because roles belong to the whole cluster. It must run before
// CreateSchemaSql's text, whose grants name all three roles.
std::string CreateRolesSql(const RoleNames& roles) {
  return Fill(kRoles, {{"reader", QuoteIdentifier(roles.reader)},
                       {"writer", QuoteIdentifier(roles.writer)},
                       {"admin", QuoteIdentifier(roles.admin)}});
}

std::string CreateSchemaSql(const RoleNames& roles, std::string_view database) {
  std::string sql = Fill(kSchema, {{"reader", QuoteIdentifier(roles.reader)},
                                   {"writer", QuoteIdentifier(roles.writer)},
                                   {"admin", QuoteIdentifier(roles.admin)},
                                   {"database", QuoteIdentifier(database)},
                                   {"dt_check", ArchiveTimeCheck()}});
  sql += EventSql(roles, kEventObjects) + EventSql(roles, kEventKeys) +
         EventSql(roles, kEventFunctions) + EventSql(roles, kNumberingTrigger);
  return sql + ArchTimeFunctionSql() +
         Fill(kArchiveEvents, {{"table", "arch"}, {"event", QuoteLiteral("ARCH")}});
}

std::string UpgradeEventsSql(const RoleNames& roles) {
  return "SET LOCAL ROLE " + QuoteIdentifier(roles.admin) + ";\n" +
         EventSql(roles, kUpgradeEvents) + EventSql(roles, kEventKeys) +
         EventSql(roles, kEventFunctions) + "DROP SEQUENCE public.zelmde_event_number;\n";
}

std::string UpgradeEventKeysSql(const RoleNames& roles) {
  return "SET LOCAL ROLE " + QuoteIdentifier(roles.admin) + ";\n" +
         "LOCK TABLE public.zelmde_event_counter IN EXCLUSIVE MODE;\n"
         "ALTER TABLE public.zelmde_settings\n"
         "  ADD COLUMN IF NOT EXISTS events_in_notify boolean NOT NULL DEFAULT true;\n" +
         EventSql(roles, kEventKeys) + EventSql(roles, kEventFunctions);
}

std::string UpgradeEventFunctionsSql(const RoleNames& roles) {
  return "SET LOCAL ROLE " + QuoteIdentifier(roles.admin) + ";\n" +
         EventSql(roles, kEventFunctions);
}

std::string EventFunctionsOutdatedSql() {
  return std::string(
             "SELECT 1 WHERE pg_catalog.obj_description("
             "'public.zelmde_number_events()'::pg_catalog.regprocedure, 'pg_proc') "
             "IS DISTINCT FROM ") +
         QuoteLiteral(kEventFunctionsVersion);
}

std::string CreateArchiveTableSql(const RoleNames& roles, std::string_view table,
                                  std::string_view event, bool events) {
  std::string sql = Fill(kArchiveTable, {{"admin", QuoteIdentifier(roles.admin)},
                                         {"table", QuoteIdentifier(table)},
                                         {"dt_check", ArchiveTimeCheck()}});
  if (events) {
    sql +=
        Fill(kArchiveEvents, {{"table", QuoteIdentifier(table)}, {"event", QuoteLiteral(event)}});
  }
  return sql;
}

}  // namespace zelmde_engine::postgres
