#pragma once
// kestrel-cli and the journal: which instance folder's journal a command reads or records in,
// and opening it with what it has to say on standard error.

#include "journal/Journal.h"

#include <memory>
#include <string>

namespace label {
struct PrintOutcome;
}

namespace cli {

// The instance folder of a command: --home when given, else the folder kestrel itself uses
// when started without --home (beside the program when it runs from a folder of its own,
// else the user's data folder of an installed program).
std::string InstanceHome(const std::string& homeOption);

// Opens the journal of home for a command that records in it. The folder is created when it
// is the default one and missing; a --home folder must exist. A notice (a damaged file kept
// aside) goes to standard error, prefixed with command; so does the reason when no journal
// can be opened, and then the result is null.
std::unique_ptr<journal::Journal> OpenJournalToRecord(const std::string& homeOption, const char* command);

// Records one event and says on standard error when the journal refused it. Returns whether
// it was recorded.
bool RecordEvent(journal::Journal& j, const journal::Event& event, const char* command);

// Records a label print of camera on the default printer as it came out. A print that never
// reached a printer (there is none) is no print and records nothing. Returns false, with
// the reason on standard error, when the journal refused it.
bool RecordPrint(journal::Journal& j, const journal::Camera& camera, const label::PrintOutcome& printed,
                 const char* command);

}  // namespace cli
