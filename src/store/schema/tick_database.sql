-- Tick database template (Template1R.skr): one row per trade tick.
-- Date-times are "YYYY-MM-DD HH:MM:SS" text so that text order is time order;
-- the CHECKs keep any statement, the server's included, from breaking that.
-- The round trip through julianday() moves a date that does not exist
-- (2024-02-30 becomes 2024-03-01), so only real date-times pass.
-- No primary key: several ticks may be identical. Text compares without
-- regard to case, as in the server's statements; the date-time text holds
-- digits only, so its order and the index over it are unchanged.
CREATE TABLE Counter (
    DateTime TEXT COLLATE NOCASE CHECK (DateTime IS NULL OR DateTime GLOB
        '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
        AND datetime(julianday(DateTime)) IS DateTime),
    "No" INTEGER CHECK ("No" BETWEEN -2147483648 AND 2147483647),
    Price REAL,
    Volume INTEGER CHECK (Volume BETWEEN -2147483648 AND 2147483647),
    Type TEXT COLLATE NOCASE,
    OpenInt INTEGER CHECK (OpenInt BETWEEN -2147483648 AND 2147483647)
) STRICT;

CREATE INDEX Counter_DateTime_No ON Counter (DateTime, "No");
