// Whether another database object holds a directory: the open database keeps an exclusive
// lock on its vector file for as long as it is open.
#include "database/vector_database.hpp"
#include "storage/posix_file.hpp"

namespace qlt {

bool held_by_another_database(const DatabasePaths& paths) {
    const posix::FileDescriptor file =
        posix::open_file(paths.vectors_file, /*writable=*/false, /*create=*/false);
    return file.valid() && !posix::try_lock(file, posix::LockMode::Shared);
}

}  // namespace qlt
