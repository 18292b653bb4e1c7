/*
 * Keeps the records in four views that change together: `owned` holds them, `rows` lists them in
 * row order, and two maps find them by serial number and by login handle. Add appends to all four,
 * and clear empties them. SetHandle changes a handle while keeping the handle map in step.
 */
#include "camera/DeviceRecords.h"

#include "camera/CameraRules.h"

void DeviceRecords::push_back(DeviceRecord* record)
{
    if (record)
        Add(std::unique_ptr<DeviceRecord>(record));
}

DeviceRecord& DeviceRecords::Add(std::unique_ptr<DeviceRecord> record)
{
    DeviceRecord& r = *record;
    owned.push_back(std::move(record));
    rows.push_back(&r);
    // The first record of a serial number keeps it, as a scan in row order would find it.
    bySerial.emplace(FieldText(r.entry.serialNo), &r);
    if (r.loginHandle > 0)
        byHandle.emplace(r.loginHandle, &r);
    return r;
}

void DeviceRecords::clear()
{
    bySerial.clear();
    byHandle.clear();
    rows.clear();
    // The maps and rows are emptied before `owned` frees the records, so no view is left holding a
    // freed pointer.
    owned.clear();
}

DeviceRecord* DeviceRecords::FindBySerial(const std::string& serialNo) const
{
    const auto it = bySerial.find(serialNo);
    return it == bySerial.end() ? nullptr : it->second;
}

DeviceRecord* DeviceRecords::FindByHandle(int handle) const
{
    if (handle <= 0)
        return nullptr;
    const auto it = byHandle.find(handle);
    return it == byHandle.end() ? nullptr : it->second;
}

void DeviceRecords::SetHandle(DeviceRecord& record, int handle)
{
    if (record.loginHandle > 0) {
        const auto it = byHandle.find(record.loginHandle);
        // The old handle's entry is erased only when it points at this record, so another record's
        // entry under the same handle stays.
        if (it != byHandle.end() && it->second == &record)
            byHandle.erase(it);
    }
    record.loginHandle = handle > 0 ? handle : 0;
    if (record.loginHandle > 0)
        byHandle.emplace(record.loginHandle, &record);
}
