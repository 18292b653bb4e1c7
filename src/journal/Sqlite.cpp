/*
 * Wraps SQLite so that statement errors come out in one place. A failed prepare or bind is
 * remembered, and the next Step returns it instead of stepping. Exec prepares a statement, steps
 * through all of its rows and reports SQLITE_DONE as SQLITE_OK. ErrorText joins a code's generic
 * text with the connection's own message.
 */
#include "Sqlite.h"

namespace journal::sql {

bool IsDamage(int rc)
{
    // Extended codes keep the primary code in the low byte, e.g. SQLITE_CORRUPT_INDEX (779) & 0xFF
    // gives SQLITE_CORRUPT (11).
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

Statement::Statement(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    prepareRc_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &s, nullptr);
    stmt_.reset(s);
    // SQLite succeeds with a null handle when the text holds only white space or comments.
    if (prepareRc_ == SQLITE_OK && !s)
        prepareRc_ = SQLITE_MISUSE;  // an empty statement: never one of ours
}

void Statement::Bind(int index, const std::string& text)
{
    if (!stmt_)
        return;
    const int rc = sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    // Only the first failing bind is kept, and Step reports it.
    if (rc != SQLITE_OK && bindRc_ == SQLITE_OK)
        bindRc_ = rc;
}

void Statement::Bind(int index, int64_t value)
{
    if (!stmt_)
        return;
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK && bindRc_ == SQLITE_OK)
        bindRc_ = rc;
}

int Statement::Step()
{
    if (!stmt_)
        return prepareRc_ == SQLITE_OK ? SQLITE_MISUSE : prepareRc_;
    if (bindRc_ != SQLITE_OK)
        return bindRc_;
    return sqlite3_step(stmt_.get());
}

void Statement::Reset()
{
    if (!stmt_)
        return;
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    // Reusing the statement starts with no bind error, so a failure from an earlier round is not
    // reported again.
    bindRc_ = SQLITE_OK;
}

std::string Statement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(stmt_.get(), column);
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

int64_t Statement::Int(int column) const
{
    return sqlite3_column_int64(stmt_.get(), column);
}

int Exec(sqlite3* db, const std::string& sql)
{
    Statement s(db, sql);
    if (!s.Prepared())
        return s.PrepareResult();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

std::string ErrorText(sqlite3* db, int rc)
{
    std::string text = sqlite3_errstr(rc);
    if (db) {
        const char* detail = sqlite3_errmsg(db);
        // The detail is appended only when it says more than the generic text.
        if (detail && text != detail)
            text += std::string(" (") + detail + ")";
    }
    return text;
}

}  // namespace journal::sql
