#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

namespace skyloom::fuzz {

// A scratch installation for the reply and statement targets, made once per
// process: a program folder with the built templates, the main database and
// one tick database per sample counter, a data folder beside it with the
// sample charts, and the program's globals pointed there. On a memory file
// system when there is one, so that the many small writes cost little.
class Scratch {
  public:
    static Scratch& instance();

    QString root() const;
    QString programFolder() const;  // no trailing "/"
    QString dataFolder() const;     // with a trailing "/"

    // Back to the files as made: tick databases and charts emptied, the
    // maintenance stamp cleared.
    void reset();

    // The names in the root, program and data folders, sorted, with the
    // SQLite side files (-wal, -shm, -journal) left out.
    QStringList names() const;

  private:
    Scratch();
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace skyloom::fuzz
