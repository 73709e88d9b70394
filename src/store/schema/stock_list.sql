-- The charting program's stock list (stckinfo.skd), refilled by the counter
-- editor. Built here only for the tests and the demo; it is not installed.
CREATE TABLE ListLive (
    Code TEXT,
    Name TEXT,
    FullName TEXT
) STRICT;
