#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The partner API's JSON: request bodies composed member by member in the API's order,
// and answers judged by their content alone (the HTTP status plays no part).

// An object of string members in the given order, no blanks, each value quoted with the
// escapes JSON needs. A value is taken up to its first NUL byte.
std::string ComposeJsonObject(const std::vector<std::pair<std::string, std::string>>& members);

struct PartnerAnswer {
    bool success = false;       // truth of `success`
    std::string message;        // `message` when it is a string, else empty
    std::string accessToken;    // `data`.`accessToken` when it is a string, else empty
};

// Judges an answer text. A text that does not parse (nesting too deep included), or whose
// top value is not an object, counts as an object without members. `success` is true for
// the boolean true, a non-zero number, a non-empty string, array or object; false for
// everything else.
PartnerAnswer JudgePartnerAnswer(std::string_view text);

namespace Json {
class CharReader;
}

// JudgePartnerAnswer with one reader kept for many answers, as a pass of reports reads them;
// each answer is judged on its own, whatever the one before it was.
class PartnerAnswerReader {
public:
    PartnerAnswerReader();
    ~PartnerAnswerReader();
    PartnerAnswerReader(const PartnerAnswerReader&) = delete;
    PartnerAnswerReader& operator=(const PartnerAnswerReader&) = delete;

    PartnerAnswer Judge(std::string_view text);

private:
    std::unique_ptr<Json::CharReader> reader_;
};
