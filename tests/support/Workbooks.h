#pragma once
// Workbooks in tests: read and made by openpyxl (Debian's, through /usr/bin/python3), an
// independent reader of what Kestrel writes. The script is tests/support/workbook_tool.py.

#include "support/Process.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testwb {

// Runs program with args, no shell in between (support/Process.h); its standard output, or ""
// after a reported failure (it could not start, or it ended with a status other than 0; the
// report holds what it said on standard error).
inline std::string RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    static std::atomic<int> runs{0};
    const std::string stem = ::testing::TempDir() + "/program-run-" + std::to_string(++runs);
    const testsupport::Child child = testsupport::StartProcess(program, args, stem + "-out", stem + "-err");
    if (child.pid < 0) {
        ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(child.error);
        return {};
    }
    const testsupport::Finished f = testsupport::WaitProcess(child);
    std::remove((stem + "-out").c_str());
    std::remove((stem + "-err").c_str());
    if (f.status != 0) {
        ADD_FAILURE() << program << " failed (" << f.status << "): " << f.err;
        return {};
    }
    return f.out;
}

// Runs the tool with arguments; its standard output, or "" after a reported failure.
inline std::string RunTool(const std::vector<std::string>& args)
{
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    if (!source) {
        ADD_FAILURE() << "KESTREL_SOURCE_DIR is not set";
        return {};
    }
    std::vector<std::string> words{std::string(source) + "/tests/support/workbook_tool.py"};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/python3", words);
}

inline Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        ADD_FAILURE() << "not JSON: " << errors << "\n" << text;
    return value;
}

struct Cell {
    std::string ref, value, type, format;
};

struct Sheet {
    std::string name;
    std::vector<Cell> cells;
    // The cell at ref, or an empty cell.
    Cell At(const std::string& ref) const
    {
        for (const Cell& cell : cells) {
            if (cell.ref == ref)
                return cell;
        }
        return {};
    }
    // The texts of column A from row `from` on, in row order.
    std::vector<std::string> ColumnA(int from = 1) const
    {
        std::map<int, std::string> rows;
        for (const Cell& cell : cells) {
            if (cell.ref.size() > 1 && cell.ref[0] == 'A' && std::isdigit(static_cast<unsigned char>(cell.ref[1])) &&
                std::stoi(cell.ref.substr(1)) >= from)
                rows[std::stoi(cell.ref.substr(1))] = cell.value;
        }
        std::vector<std::string> out;
        for (const auto& [row, value] : rows)
            out.push_back(value);
        return out;
    }
};

inline std::vector<Sheet> Read(const std::string& path)
{
    std::vector<Sheet> sheets;
    const Json::Value root = ParseJson(RunTool({"read", path}));
    for (const Json::Value& s : root["sheets"]) {
        Sheet sheet{s["name"].asString(), {}};
        for (const Json::Value& c : s["cells"]) {
            const Json::Value& v = c[1];
            sheet.cells.push_back({c[0].asString(), v.isString() ? v.asString() : v.toStyledString(),
                                   c[2].asString(), c[3].asString()});
        }
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// Part name -> digest of its uncompressed bytes.
inline std::map<std::string, std::string> PartDigests(const std::string& path)
{
    std::map<std::string, std::string> parts;
    const Json::Value root = ParseJson(RunTool({"parts", path}));
    for (const std::string& name : root.getMemberNames())
        parts[name] = root[name].asString();
    return parts;
}

inline void Make(const std::string& kind, const std::string& path)
{
    RunTool({"make", kind, path});
}

inline std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testwb
