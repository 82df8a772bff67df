/*
 * Keeps the registry as one JSON file that is parsed whole for each call. Reading calls take a
 * private copy from readStore and search it with findKey. Changing calls hand a function to
 * changeStore, which loads the store, lets the function edit it and writes all of it back under a
 * file lock; when the function returns an error, the file stays as it was. Searches go through the
 * entries in order and take the first match.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/user_folders.h"

namespace kelto::platform {
namespace {

// The store is one JSON file of the hive: an object from key paths to lists of
// {"name", "type", "data"} entries, in the order they were first written.
constexpr char kStoreFolder[] = "kelto-registry";
constexpr char kStoreFile[] = "current_user.json";
// The lock needs a file of its own because each write replaces the store file: a lock on that
// would stay with the old file and not hold off a process opening the new one.
constexpr char kLockFile[] = "current_user.lock";

// `path` keeps the spelling of its first creation. Keys form a flat list: "A\B" can exist without
// "A", and neither knows of the other.
struct StoredKey {
  std::string path;
  std::vector<RegistryValue> values;
};
using Store = std::vector<StoredKey>;

// parseStore must accept each of these names, or a store written here could not be read again.
const char* typeName(RegistryType type) {
  switch (type) {
    case RegistryType::String:
      return "REG_SZ";
    case RegistryType::ExpandString:
      return "REG_EXPAND_SZ";
    case RegistryType::Dword:
      return "REG_DWORD";
  }
  return "REG_SZ";
}

Result<std::string> storeFolder() {
  Result<std::string> config = UserConfigDir();
  if (!config.ok()) return config.error();
  return JoinPath(*config, kStoreFolder);
}

// All or nothing: a syntax error, a missing field or an unknown type fails the whole store.
// changeStore then stops before writing, so entries that could not be read are not lost by a
// rewrite.
Result<Store> parseStore(const std::string& text, const std::string& file) {
  Store store;
  try {
    // ordered_json keeps the keys in file order, where the plain json type would sort them.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
    if (!doc.is_object()) return Errorf("registry store %s: not an object", file);
    for (const auto& [path, list] : doc.items()) {
      StoredKey key{path, {}};
      for (const auto& entry : list) {
        RegistryValue value;
        value.name = entry.at("name").get<std::string>();
        std::string type = entry.at("type").get<std::string>();
        if (type == "REG_DWORD") {
          value.type = RegistryType::Dword;
          value.number = entry.at("data").get<uint32_t>();
        } else if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
          value.type = type == "REG_SZ" ? RegistryType::String : RegistryType::ExpandString;
          value.text = entry.at("data").get<std::string>();
        } else {
          return Errorf("registry store %s: unknown value type %s", file, type);
        }
        key.values.push_back(std::move(value));
      }
      store.push_back(std::move(key));
    }
  } catch (const std::exception& e) {
    return Errorf("registry store %s: %s", file, e.what());
  }
  return store;
}

std::string encodeStore(const Store& store) {
  JsonWriter w;
  w.BeginObject();
  for (const StoredKey& key : store) {
    w.Key(key.path);
    w.BeginArray();
    for (const RegistryValue& value : key.values) {
      w.BeginObject();
      w.Key("name");
      w.String(value.name);
      w.Key("type");
      w.String(typeName(value.type));
      w.Key("data");
      // The JSON kind of "data" has to follow the type, since parseStore reads a number for
      // REG_DWORD and a string for the others.
      if (value.type == RegistryType::Dword) {
        w.Int(value.number);
      } else {
        w.String(value.text);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

// The store as it is on disk; empty when there is no store file yet.
Result<Store> readStore() {
  Result<std::string> folder = storeFolder();
  if (!folder.ok()) return folder.error();
  std::string file = JoinPath(*folder, kStoreFile);
  if (!StatPath(file).ok()) return Store{};
  Result<std::string> text = ReadFile(file);
  if (!text.ok()) return text.error();
  return parseStore(*text, file);
}

// The pointer leads into the vector, so adding or erasing a key makes it invalid. Null means that
// no key matches.
StoredKey* findKey(Store& store, std::string_view path) {
  for (StoredKey& key : store) {
    if (EqualFoldAscii(key.path, path)) return &key;
  }
  return nullptr;
}

// Runs `change` on the store under the store's lock and writes the result
// atomically when `change` succeeds. The lock serialises whole
// read-change-write rounds between processes; readers need no lock because the
// file is only ever replaced by a rename.
Result<void> changeStore(const std::function<Result<void>(Store&)>& change) {
  Result<std::string> folder = storeFolder();
  if (!folder.ok()) return folder.error();
  // The lock file lies in this folder, so the folder has to exist before the lock can be opened.
  if (Result<void> made = CreateFolders(*folder); !made.ok()) return made.error();
  std::string lockPath = JoinPath(*folder, kLockFile);
  // An flock lock belongs to the open file, which a child process would share; O_CLOEXEC keeps a
  // program started meanwhile from holding the lock on after this one closes it.
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return Errorf("open %s: %s", lockPath, std::strerror(errno));
  // A signal can break off the wait, which is then simply repeated. For other failures errno is
  // saved before close can change it.
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int err = errno;
      ::close(lock);
      return Errorf("lock %s: %s", lockPath, std::strerror(err));
    }
  }
  Result<void> done;
  // The store is read only once the lock is held. A copy read earlier could miss another process's
  // change and wipe it out when written back.
  Result<Store> store = readStore();
  if (!store.ok()) {
    done = store.error();
  } else {
    done = change(*store);
    if (done.ok()) done = WriteFileAtomically(JoinPath(*folder, kStoreFile), encodeStore(*store), 0600);
  }
  ::close(lock);  // releases the lock
  return done;
}

Error keyNotFound(std::string_view path) { return Errorf("registry key %s: not found", path); }

}  // namespace

// An existing key is a success and keeps its values and stored spelling, while the returned handle
// carries the caller's spelling; later lookups match either way.
Result<RegistryKey> RegistryKey::Create(std::string_view path) {
  Result<void> done = changeStore([&](Store& store) -> Result<void> {
    if (!findKey(store, path)) store.push_back(StoredKey{std::string(path), {}});
    return {};
  });
  if (!done.ok()) return done.error();
  return RegistryKey(std::string(path));
}

Result<RegistryKey> RegistryKey::Open(std::string_view path) {
  Result<Store> store = readStore();
  if (!store.ok()) return store.error();
  if (!findKey(*store, path)) return keyNotFound(path);
  return RegistryKey(std::string(path));
}

Result<void> RegistryKey::Set(const RegistryValue& value) {
  return changeStore([&](Store& store) -> Result<void> {
    StoredKey* key = findKey(store, path_);
    if (!key) return keyNotFound(path_);  // deleted since it was opened
    for (RegistryValue& old : key->values) {
      if (EqualFoldAscii(old.name, value.name)) {
        std::string name = old.name;  // the first writer's spelling stays, as on Windows
        // The assignment overwrites the name too, hence the copy before it: "Version" set again as
        // "VERSION" takes the new data and stays "Version".
        old = value;
        old.name = std::move(name);
        return {};
      }
    }
    key->values.push_back(value);
    return {};
  });
}

// The result carries the name as stored, which may differ in letter case from the one asked for.
Result<RegistryValue> RegistryKey::Get(std::string_view name) const {
  Result<Store> store = readStore();
  if (!store.ok()) return store.error();
  StoredKey* key = findKey(*store, path_);
  if (!key) return keyNotFound(path_);
  for (const RegistryValue& value : key->values) {
    if (EqualFoldAscii(value.name, name)) return value;
  }
  return Errorf("registry value %s of %s: not found", name, path_);
}

// Removes this one entry; keys with longer paths below it are entries of their own and stay.
Result<void> DeleteRegistryKey(std::string_view path) {
  return changeStore([&](Store& store) -> Result<void> {
    for (auto it = store.begin(); it != store.end(); ++it) {
      if (EqualFoldAscii(it->path, path)) {
        // Erasing makes `it` invalid, so the loop must be left at once.
        store.erase(it);
        return {};
      }
    }
    return keyNotFound(path);
  });
}

}  // namespace kelto::platform
