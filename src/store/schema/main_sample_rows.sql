-- Rows shipped with the main database: chart types, two local servers (the
-- simulated data server's port) and a few counters with their charts.
INSERT INTO Type (Type) VALUES ('T'), ('M');

INSERT INTO Server (ServerNo, url) VALUES (1, '127.0.0.1:8765'), (2, 'localhost:8765');

INSERT INTO Feed (CounterCode) VALUES ('COMPOSITE'), ('FKLI1'), ('FKLI2');

INSERT INTO StockInfo (List, CounterCode, "No", Type) VALUES
    (1, 'FKLI1', 5, 'M'),
    (2, 'FKLI1', 100, 'T'),
    (3, 'COMPOSITE', 1, 'M'),
    (4, 'FKLI2', 5, 'M');
