#pragma once

namespace varnel {

// What a re-encryption under a new key did: rows rewritten, rows left as
// they were (they did not decrypt under the old key).
struct ReEncryptStats {
    int migrated = 0;
    int skipped = 0;
};

}  // namespace varnel
