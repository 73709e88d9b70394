-- Chart file template (Template2R.skr): one row per bar, plus the start of
-- the minute bar built last. Same date-time and range rules as the ticks.
CREATE TABLE Counter (
    DateTime TEXT COLLATE NOCASE CHECK (DateTime IS NULL OR DateTime GLOB
        '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
        AND datetime(julianday(DateTime)) IS DateTime),
    "No" INTEGER CHECK ("No" BETWEEN -2147483648 AND 2147483647),
    Open REAL,
    High REAL,
    Low REAL,
    Close REAL,
    Volume INTEGER CHECK (Volume BETWEEN -2147483648 AND 2147483647),
    OpenInt INTEGER CHECK (OpenInt BETWEEN -2147483648 AND 2147483647),
    TradeDate TEXT COLLATE NOCASE,
    Tick INTEGER CHECK (Tick BETWEEN -32768 AND 32767)
) STRICT;

CREATE INDEX Counter_DateTime_No ON Counter (DateTime, "No");
CREATE INDEX Counter_TradeDate ON Counter (TradeDate);

CREATE TABLE LastCompressDateTime (
    LastDateTime TEXT COLLATE NOCASE CHECK (LastDateTime IS NULL OR LastDateTime GLOB
        '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
        AND datetime(julianday(LastDateTime)) IS LastDateTime)
) STRICT;

-- The latest bar: greatest DateTime, then greatest No. Walks the
-- (DateTime, No) index backwards, so it costs one row whatever the size.
CREATE VIEW qFindMaxDateTimeNo AS
    SELECT DateTime, "No", Open, High, Low, Close, Volume, OpenInt, TradeDate, Tick
    FROM Counter
    ORDER BY DateTime DESC, "No" DESC
    LIMIT 1;
