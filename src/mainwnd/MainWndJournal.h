#pragma once
// What the main window keeps of the journal for the rows it lists: each camera's recorded
// history (for its tooltip and the changed-SIM mark), the uploads whose outcomes are still to
// be recorded, and the order of writes to the cells whose texts wait for the journal.

#include "journal/Journal.h"
#include "mainwnd/WindowJournal.h"

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The ICCID cell of a camera whose SIM is not the one last recorded for its serial number.
inline constexpr uint32_t kIccidChangedColour = 0xFFFFA500;

// One firmware upload command: the file, and its digest once computed.
struct UpgradeBatch {
    std::string path;
    std::string file;            // the file's name, without its folder
    bool digested = false;
    FileDigest digest;
    std::vector<std::function<void()>> waiting;   // outcomes to record once the digest is known
};

struct UpgradeRun {
    std::shared_ptr<UpgradeBatch> batch;
    std::string versionBefore;
    uint64_t answersAtStart = 0;
};

struct ListedCamera {
    // Listed, its sighting not yet recorded: it waits for the camera's SIM for a while.
    bool seenPending = false;
    journal::Camera listedAs;         // the camera as it was listed
    bool loaded = false;              // its history has been read since it was listed
    std::string listedIccid;          // the last ICCID the journal held when it was listed
    std::vector<std::string> lastOutcomes;
    std::string firmware;             // from its last 4G answer that named one
    uint64_t answers = 0;             // 4G answers since it was listed
};

// A listed camera's sighting waiting for its SIM, until `due`.
struct SeenWait {
    std::chrono::steady_clock::time_point due;
    std::string serial;
    uint64_t listing = 0;   // the listing it belongs to
};

struct JournalState {
    std::map<std::string, ListedCamera> cameras;   // by serial number, the cameras listed now
    std::map<std::string, UpgradeRun> upgrades;    // by serial number, uploads under way
    std::map<std::pair<int, int>, uint64_t> cellWrites;   // (row, column): the latest write
    uint64_t lastWrite = 0;
    uint64_t listing = 0;                          // counts the searches that emptied the list
    // The sightings' waits, in the order they end (every wait is equally long). One timer
    // serves them all: with a timer per row, every timer the UI thread starts would cost time
    // in proportion to the rows listed.
    std::deque<SeenWait> seenWaits;
    std::unique_ptr<QTimer> seenTimer;
    std::string partnerAccount;                    // the account of the partner login
    bool failureTold = false;                      // a failed write is told once a run
};
