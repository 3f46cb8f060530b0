// The unlocked keys of one database while it is opened or created: the key file as
// parsed (or built), the keys it unlocks and the key-file MAC key derived from the page
// MAC key, kept so the audit-log opening can rewrite the key file's flags. Without
// region keys the region key pair is wiped as soon as it is derived. Every key is wiped
// when this value goes.
#pragma once

#include "keldorn-crypto/key_file.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn {

struct KeyMaterial {
  crypto::KeyFile key_file;
  // Page data key, page MAC key, audit key and, when kept, the region key pair.
  crypto::DatabaseKeys keys;
  crypto::SecretBuffer key_file_mac_key;

  bool has_region_keys() const { return !keys.region_store_mac_key.empty(); }
};

}  // namespace keldorn
