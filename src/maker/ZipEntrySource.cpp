// Answers libzip's questions about one file entry whose data a pipeline hands over: its data, its
// sizes, checksum and method as far as they are known.

#include "ZipEntrySource.h"

#include "ZipDeflatePipeline.h"

namespace {

// The state behind one libzip source. libzip holds it as the opaque pointer given to callback,
// which passes each command on to handle; the object lives on the heap because ZIP_SOURCE_FREE
// deletes it.
class DataSource
{
public:
    explicit DataSource(ZipEntryData data) : data(std::move(data)) { zip_error_init(&error); }
    ~DataSource() { zip_error_fini(&error); }

    static zip_int64_t callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<DataSource *>(self)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void *buffer, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // Seeking is not offered, so libzip can read the data only once, front to back. The -1
            // ends the argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_READ: {
            const std::int64_t got = data.read(buffer, length);
            if (got < 0) {
                // The reason is kept in error, where libzip fetches it with a later
                // ZIP_SOURCE_ERROR.
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            // Only the read that returns 0 marks the end. A stat made after the last bytes but
            // before that empty read still gets the values known beforehand.
            complete = got == 0;
            return got;
        }
        case ZIP_SOURCE_STAT: {
            // Yields null and sets error when libzip's buffer is too small for a zip_stat_t.
            auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, buffer, length, &error);
            if (!stat)
                return -1;
            zip_stat_init(stat);
            data.describe(*stat, complete);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error, buffer, length);
        case ZIP_SOURCE_FREE:
            // No member may be touched after this, so the result is a constant.
            delete this;
            return 0;
        default:
            zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    ZipEntryData data;
    bool complete = false;
    zip_error_t error;
};

} // namespace

zip_source_t *createDataSource(zip_t *archive, ZipEntryData data)
{
    auto *source = new DataSource(std::move(data));
    zip_source_t *made = zip_source_function(archive, &DataSource::callback, source);
    // Without a source, libzip will never send ZIP_SOURCE_FREE, so the object has to be deleted
    // here; with one, deleting it is left to that command.
    if (!made)
        delete source;
    return made;
}

zip_source_t *createEntrySource(zip_t *archive, ZipDeflatePipeline &pipeline, std::size_t index,
                                std::uint64_t listedSize, std::time_t modified)
{
    ZipEntryData data;
    // The pipeline is captured by reference and must outlive the source, while the index is
    // copied.
    data.read = [&pipeline, index](void *buffer, std::uint64_t length) {
        return pipeline.read(index, buffer, length);
    };
    data.describe = [&pipeline, index, listedSize, modified](zip_stat_t &stat, bool complete) {
        stat.valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD;
        stat.mtime = modified;
        // Before the data is written libzip learns that it comes deflated already; afterwards it learns
        // how it really went in (a file that does not shrink is stored as it is).
        if (!complete) {
            stat.size = listedSize;
            stat.comp_method = ZIP_CM_DEFLATE;
        } else {
            // The checksum is marked valid only now, since it covers the whole data and the
            // pipeline is asked for it after the last read.
            stat.valid |= ZIP_STAT_CRC;
            stat.size = pipeline.size(index);
            stat.crc = pipeline.crc(index);
            stat.comp_method = pipeline.isStored(index) ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        }
    };
    return createDataSource(archive, std::move(data));
}
