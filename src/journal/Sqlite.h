#pragma once
// Owners of the SQLite handles the journal uses: one connection, its prepared statements.
// Only the journal's own sources include this; SQLite stays out of the public header.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace journal::sql {

struct DbClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

// True for the result codes that say the file is not a sound database.
bool IsDamage(int rc);

// One prepared statement. Values only ever reach SQL through Bind: the text of a statement
// is always one of the journal's own constants (or put together from them).
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql);
    Statement(Statement&&) = default;
    Statement& operator=(Statement&&) = default;

    bool Prepared() const { return stmt_ != nullptr; }
    int PrepareResult() const { return prepareRc_; }

    // Parameters count from 1, as SQLite counts them.
    void Bind(int index, const std::string& text);
    void Bind(int index, int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    void Reset();

    std::string Text(int column) const;
    int64_t Int(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    int prepareRc_ = SQLITE_OK;
    int bindRc_ = SQLITE_OK;
};

// Runs a statement that takes no values and returns no rows needed by the caller.
int Exec(sqlite3* db, const std::string& sql);

// The connection's last error as text, for a reason a dealer can pass on.
std::string ErrorText(sqlite3* db, int rc);

}  // namespace journal::sql
