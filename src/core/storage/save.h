#ifndef LUMAKET_CORE_STORAGE_SAVE_H_
#define LUMAKET_CORE_STORAGE_SAVE_H_

#include "core/error.h"
#include "core/storage/library.h"
#include "core/storage/save_request.h"

namespace lumaket::storage {

// One whole save in a write transaction of its own: the request is vetted
// (no transaction is begun for a request refused on its own), the
// transaction begun, the rows written by SnippetLibrary::save and
// committed. Any failure leaves the library as it was. A transaction
// already open on the connection is never joined: beginning fails then.
Expected<Snippet, SaveError> save_in_own_transaction(SnippetLibrary& library, SaveRequest request);

}  // namespace lumaket::storage

#endif  // LUMAKET_CORE_STORAGE_SAVE_H_
