#pragma once

// The records of the device list, in row order, owned here, with their indexes by serial
// number and by login handle. Reads like the vector of record pointers it replaces: record
// i belongs to row i, and a record keeps its address until the records are cleared.

#include "camera/DeviceRecord.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class DeviceRecords {
public:
    using const_iterator = std::vector<DeviceRecord*>::const_iterator;

    size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // The record of a row; nullptr for a row past the end.
    DeviceRecord* operator[](size_t row) const { return row < rows.size() ? rows[row] : nullptr; }
    DeviceRecord* back() const { return rows.back(); }
    const_iterator begin() const { return rows.begin(); }
    const_iterator end() const { return rows.end(); }

    // Takes ownership of a record made elsewhere (a row restored as it was), indexed by
    // its serial number and login handle as they stand; nullptr is ignored.
    void push_back(DeviceRecord* record);
    // Appends the record; it is indexed by its serial number and login handle.
    DeviceRecord& Add(std::unique_ptr<DeviceRecord> record);
    // Discards every record.
    void clear();

    // The record whose serial number is `serialNo` byte for byte, or nullptr.
    DeviceRecord* FindBySerial(const std::string& serialNo) const;
    // The record holding the login `handle`, or nullptr; a handle <= 0 matches none.
    DeviceRecord* FindByHandle(int handle) const;
    // Gives the record a new login handle (0: none) and keeps the index in step.
    void SetHandle(DeviceRecord& record, int handle);

private:
    std::vector<std::unique_ptr<DeviceRecord>> owned;
    std::vector<DeviceRecord*> rows;   // the same records, as the list's readers take them
    std::unordered_map<std::string, DeviceRecord*> bySerial;
    std::unordered_map<int, DeviceRecord*> byHandle;
};
