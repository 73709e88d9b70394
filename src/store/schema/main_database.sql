-- Main database (SkyloomLive.skd): the client's own configuration.
-- Codes and types compare without regard to case, as the client always has.
CREATE TABLE Server (
    ServerNo INTEGER CHECK (ServerNo BETWEEN -2147483648 AND 2147483647),
    url TEXT
) STRICT;

-- One row: the stamp of the last maintenance order carried out.
CREATE TABLE Maintenance (
    LastDateTime TEXT CHECK (LastDateTime IS NULL OR LastDateTime GLOB
        '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
        AND datetime(julianday(LastDateTime)) IS LastDateTime)
) STRICT;

-- One row per chart: List is the display position, No the compression.
CREATE TABLE StockInfo (
    List INTEGER CHECK (List BETWEEN -32768 AND 32767),
    CounterCode TEXT COLLATE NOCASE,
    "No" INTEGER CHECK ("No" BETWEEN -32768 AND 32767),
    Type TEXT
) STRICT;

CREATE TABLE Feed (
    CounterCode TEXT COLLATE NOCASE
) STRICT;

CREATE TABLE Type (
    Type TEXT COLLATE NOCASE
) STRICT;
