#include "excel/Package.h"

#include <algorithm>
#include <new>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace excel {

namespace {

// Owners of libzip's handles.
struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceDeleter>;

struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDeleter>;

struct FileDeleter {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using File = std::unique_ptr<zip_file_t, FileDeleter>;

std::string ErrorText(zip_error_t* error)
{
    return zip_error_strerror(error);
}

// Opens an archive over bytes. For reading, the bytes are shared and must outlive the archive.
// For writing, libzip gets a copy of its own (`ownCopy`): while it writes an archive back into
// a buffer source it may keep the unchanged start of the old buffer and free the old buffer
// itself (this version of libzip frees it even when it was told not to), so it must own it.
kestrel::Outcome OpenArchive(const std::string& bytes, int flags, bool ownCopy, Source& source, ArchiveHandle& archive)
{
    zip_error_t error;
    zip_error_init(&error);
    void* copy = nullptr;
    if (ownCopy && !bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy)
            return kestrel::Outcome::Fail("内存不足");
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    source.reset(zip_source_buffer_create(copy ? copy : bytes.data(), bytes.size(), copy ? 1 : 0, &error));
    if (!source) {
        std::free(copy);
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        return kestrel::Outcome::Fail(text);
    }
    archive.reset(zip_open_from_source(source.get(), flags, &error));
    if (!archive) {
        std::string text = ErrorText(&error);
        zip_error_fini(&error);
        return kestrel::Outcome::Fail(text);
    }
    // The archive now holds a reference of its own; ours is dropped with `source`.
    zip_source_keep(source.get());
    zip_error_fini(&error);
    return {};
}

// A part's new content, deflated here and handed to libzip as already compressed data: libzip
// stores it as it is, so a save costs one fast deflate of the changed part and a copy of the
// rest.
class Deflated {
public:
    // Returns false when zlib fails (out of memory).
    bool Compress(const std::string& text)
    {
        size_ = text.size();
        crc_ = crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
        z_stream stream{};
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        // Not filled first: deflate writes what it uses, and pages it never writes are never touched.
        const uLong bound = deflateBound(&stream, text.size());
        data_.reset(new (std::nothrow) char[bound]);
        if (!data_) {
            deflateEnd(&stream);
            return false;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = reinterpret_cast<Bytef*>(data_.get());
        stream.avail_out = static_cast<uInt>(bound);
        const int result = deflate(&stream, Z_FINISH);
        length_ = stream.total_out;
        deflateEnd(&stream);
        return result == Z_STREAM_END;
    }

    // libzip's source callback over the deflated bytes.
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto& d = *static_cast<Deflated*>(self);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            d.offset_ = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const size_t n = std::min<size_t>(length, d.length_ - d.offset_);
            std::memcpy(data, d.data_.get() + d.offset_, n);
            d.offset_ += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t))
                return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = d.size_;
            st->comp_size = d.length_;
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->crc = static_cast<zip_uint32_t>(d.crc_);
            st->mtime = std::time(nullptr);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD |
                        ZIP_STAT_CRC | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&d.error_, data, length);
        case ZIP_SOURCE_FREE:
            return 0;  // owned by Package::Rewrite
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&d.error_, ZIP_ER_INVAL, 0);
            return -1;
        }
    }

    Deflated() { zip_error_init(&error_); }
    ~Deflated() { zip_error_fini(&error_); }
    Deflated(const Deflated&) = delete;
    Deflated& operator=(const Deflated&) = delete;

private:
    std::unique_ptr<char[]> data_;
    size_t length_ = 0;  // deflated bytes in data_
    size_t size_ = 0;
    uLong crc_ = 0;
    size_t offset_ = 0;
    zip_error_t error_;
};

// The key under which a part name is compared with the others.
std::string PartKey(std::string_view name)
{
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.remove_prefix(1);
    std::string key(name);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

struct Package::Archive {
    Source source;
    ArchiveHandle handle;
    std::map<std::string, zip_uint64_t> entries;  // by PartKey
};

Package::Package() = default;
Package::~Package() = default;
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;

kestrel::Outcome Package::Open(std::string bytes)
{
    archive_.reset();
    if (bytes.size() > kMaxPackageBytes)
        return kestrel::Outcome::Fail("文件过大");
    bytes_ = std::move(bytes);
    auto archive = std::make_unique<Archive>();
    if (kestrel::Outcome opened = OpenArchive(bytes_, ZIP_RDONLY, false, archive->source, archive->handle); !opened)
        return kestrel::Outcome::Fail("不是有效的工作簿文件(" + opened.reason + ")");
    const zip_int64_t entries = zip_get_num_entries(archive->handle.get(), 0);
    if (entries < 0 || static_cast<zip_uint64_t>(entries) > kMaxEntries)
        return kestrel::Outcome::Fail("工作簿中的部件过多");
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(entries); ++i) {
        const char* name = zip_get_name(archive->handle.get(), i, ZIP_FL_ENC_RAW);
        if (!name)
            return kestrel::Outcome::Fail("工作簿已损坏(" + std::string(zip_strerror(archive->handle.get())) + ")");
        const auto [at, added] = archive->entries.emplace(PartKey(name), i);
        if (added)
            continue;
        const char* first = zip_get_name(archive->handle.get(), at->second, ZIP_FL_ENC_RAW);
        if (first && std::strcmp(first, name) == 0)
            return kestrel::Outcome::Fail("工作簿已损坏(部件 " + ShownName(name) + " 出现了两次)");
        return kestrel::Outcome::Fail("工作簿已损坏(部件 " + ShownName(first ? first : "") + " 与 " + ShownName(name) + " 是同一部件的两份)");
    }
    archive_ = std::move(archive);
    return {};
}

long long Package::Locate(const std::string& name) const
{
    if (!archive_)
        return -1;
    const auto at = archive_->entries.find(PartKey(name));
    return at == archive_->entries.end() ? -1 : static_cast<long long>(at->second);
}

bool Package::Has(const std::string& name) const
{
    return Locate(name) >= 0;
}

kestrel::Outcome Package::Read(const std::string& name, std::string& text) const
{
    text.clear();
    if (!archive_)
        return kestrel::Outcome::Fail("工作簿未打开");
    const long long index = Locate(name);
    if (index < 0)
        return kestrel::Outcome::Fail("工作簿缺少部件 " + ShownName(name));
    File file(zip_fopen_index(archive_->handle.get(), static_cast<zip_uint64_t>(index), 0));
    if (!file)
        return kestrel::Outcome::Fail("无法读取部件 " + ShownName(name) + "(" + zip_strerror(archive_->handle.get()) + ")");
    // The sizes in the archive are not trusted: reading stops at the limit whatever they say.
    // The stated size only sizes the buffer (within the limit), so a part is read into one
    // allocation instead of one that grows and is copied as it goes.
    zip_stat_t stat;
    zip_stat_init(&stat);
    size_t expected = 64 * 1024;
    if (zip_stat_index(archive_->handle.get(), static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE))
        expected = static_cast<size_t>(std::min<zip_uint64_t>(stat.size, kMaxPartBytes));
    // One byte more than stated, so the end is seen without growing the buffer.
    text.resize(expected + 1);
    size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > kMaxPartBytes)
                break;  // reported as too large below
            text.resize(std::min(text.size() * 2, kMaxPartBytes + 1));
        }
        const zip_int64_t n = zip_fread(file.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            text.clear();
            return kestrel::Outcome::Fail("部件 " + ShownName(name) + " 已损坏(" + zip_file_strerror(file.get()) + ")");
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done > kMaxPartBytes) {
        text.clear();
        return kestrel::Outcome::Fail("部件 " + ShownName(name) + " 过大");
    }
    text.resize(done);
    return {};
}

kestrel::Outcome Package::Rewrite(const std::map<std::string, std::string>& replaced, std::string& out) const
{
    out.clear();
    if (!archive_)
        return kestrel::Outcome::Fail("工作簿未打开");
    // The deflated parts outlive the archive that reads them.
    std::vector<std::unique_ptr<Deflated>> parts;
    Source source;
    ArchiveHandle archive;
    if (kestrel::Outcome opened = OpenArchive(bytes_, 0, true, source, archive); !opened)
        return opened;
    for (const auto& [name, content] : replaced) {
        // The archive was read from the same bytes, so its entries have the same indexes.
        const long long index = Locate(name);
        if (index < 0)
            return kestrel::Outcome::Fail("工作簿缺少部件 " + ShownName(name));
        parts.push_back(std::make_unique<Deflated>());
        if (!parts.back()->Compress(content))
            return kestrel::Outcome::Fail("内存不足");
        zip_source_t* data = zip_source_function(archive.get(), Deflated::Callback, parts.back().get());
        if (!data)
            return kestrel::Outcome::Fail(zip_strerror(archive.get()));
        if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), data, 0) < 0) {
            zip_source_free(data);
            return kestrel::Outcome::Fail(zip_strerror(archive.get()));
        }
    }
    // Writing goes back into the memory source, which `source` keeps alive past the close.
    if (zip_close(archive.get()) < 0)
        return kestrel::Outcome::Fail(zip_strerror(archive.get()));
    archive.release();  // zip_close freed it

    if (zip_source_open(source.get()) < 0)
        return kestrel::Outcome::Fail(zip_error_strerror(zip_source_error(source.get())));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source.get(), &stat) < 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        zip_source_close(source.get());
        return kestrel::Outcome::Fail("无法生成工作簿");
    }
    out.resize(stat.size);
    const zip_int64_t n = zip_source_read(source.get(), out.data(), stat.size);
    zip_source_close(source.get());
    if (n < 0 || static_cast<zip_uint64_t>(n) != stat.size) {
        out.clear();
        return kestrel::Outcome::Fail("无法生成工作簿");
    }
    return {};
}

std::string ShownName(std::string_view name)
{
    constexpr size_t kMaxShown = 60;  // characters
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < name.size();) {
        if (shown == kMaxShown) {
            out += "…";
            break;
        }
        ++shown;
        const auto c = static_cast<unsigned char>(name[i]);
        const int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        char32_t point = length == 1 ? c : c & (0x7F >> length);
        bool valid = length > 0 && i + length <= name.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        valid = valid && (length == 1 || point >= smallest) && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
        // C0 and C1 controls, and the marks that turn the direction of the text around it.
        const bool control = point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0) ||
                             point == 0x200E || point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
                             (point >= 0x2066 && point <= 0x2069);
        if (!valid || control) {
            out += '?';
            ++i;
            continue;
        }
        out.append(name.substr(i, static_cast<size_t>(length)));
        i += static_cast<size_t>(length);
    }
    return out;
}

}  // namespace excel
