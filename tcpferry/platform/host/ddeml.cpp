// DDEML over the task's frames. Instances, string handles, conversations and
// data handles are tables here; a handle value is only ever a key, so a
// handle that was never made, was made by another instance, or was already
// delivered finds nothing.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "tcpferry/platform/ddeml.h"
#include "tcpferry/platform/host/runtime.h"
#include "tcpferry/platform/host/task.h"

namespace win16 {
namespace {

// Handles waiting to be fetched; past this, DdeCreateDataHandle fails, so a
// client that never fetches its replies cannot exhaust the server's memory.
constexpr size_t kMaxWaitingData = 1024;
constexpr DWORD kMaxDataSize = 1024 * 1024;

struct Instance {
  DWORD id;
  PFNCALLBACK callback;
  bool filter;  // connect only to registered services (DDEML's default)
  UINT lastError;
  std::vector<HSZ> services;
};

struct StringEntry {
  HSZ handle;
  DWORD instance;
  std::string text;
  uint32_t uses;
};

struct DataEntry {
  DWORD instance;
  std::vector<uint8_t> bytes;
  bool appOwned;
};

struct Conversation {
  HCONV id;
  DWORD instance;
  uint32_t connection;
  HSZ topic;
  HSZ service;
};

std::vector<Instance> instances;
std::vector<StringEntry> strings;
std::unordered_map<HDDEDATA, DataEntry> dataHandles;
std::vector<Conversation> conversations;
DWORD nextInstance = 1;
HSZ nextString = 0xC000;  // where Windows' atoms start

// Data handles and conversations count up from a random start, so that the
// numbers of one server are not those of another and a stale number from an
// earlier run does not hit a new handle.
uint32_t RandomStart() {
  std::random_device random;
  return (random() & 0x3FFFFFFF) | 0x01000000;
}
HDDEDATA nextData = 0;
HCONV nextConversation = 0;

// The next value of a counter in 1..7FFFFFFFh: positive, so that the item
// name of a handle never needs a minus sign.
uint32_t Advance(uint32_t& counter) {
  if (counter == 0) counter = RandomStart();
  counter = counter >= 0x7FFFFFFF ? 1 : counter + 1;
  return counter;
}

Instance* FindInstance(DWORD id) {
  for (auto& instance : instances) {
    if (instance.id == id) return &instance;
  }
  return nullptr;
}

StringEntry* FindString(DWORD instance, HSZ handle) {
  for (auto& entry : strings) {
    if (entry.handle == handle && entry.instance == instance) return &entry;
  }
  return nullptr;
}

// A text from a frame can be a string handle: at most 255 bytes, no NUL.
bool UsableText(std::string_view text) {
  return text.size() <= DDE_MAX_STRING && text.find('\0') == std::string_view::npos;
}

HSZ StringHandle(DWORD instance, std::string_view text) {
  std::string copy(text);
  return DdeCreateStringHandle(instance, copy.c_str(), CP_WINANSI);
}

bool ServiceMatches(const Instance& instance, const std::string& service) {
  for (HSZ handle : instance.services) {
    StringEntry* entry = FindString(instance.id, handle);
    if (entry != nullptr && strcasecmp(entry->text.c_str(), service.c_str()) == 0) return true;
  }
  return false;
}

// Which instance a connect goes to: one that registered the service (or
// takes every service, its filter off); else one that registered none.
Instance* ConnectTarget(const std::string& service) {
  for (auto& instance : instances) {
    if (instance.services.empty()) continue;
    if (!instance.filter || ServiceMatches(instance, service)) return &instance;
  }
  for (auto& instance : instances) {
    if (instance.services.empty()) return &instance;
  }
  return nullptr;
}

void UnregisterService(Instance& instance, HSZ service) {
  StringEntry* entry = FindString(instance.id, service);
  if (entry != nullptr) {
    host::ReleaseLink(host::ServiceLinkPath(host::TaskFolder(), entry->text),
                      host::TaskSocketName());
  }
  auto& list = instance.services;
  list.erase(std::remove(list.begin(), list.end(), service), list.end());
  DdeFreeStringHandle(instance.id, service);
}

HDDEDATA Call(DWORD instance, UINT type, UINT format, HCONV conversation, HSZ string1,
              HSZ string2) {
  Instance* target = FindInstance(instance);
  if (target == nullptr) return 0;
  return target->callback(type, format, conversation, string1, string2, 0, 0, 0);
}

// Ends a conversation and tells its instance.
void EndConversation(size_t index) {
  Conversation ended = conversations[index];
  conversations.erase(conversations.begin() + static_cast<ptrdiff_t>(index));
  Call(ended.instance, XTYP_DISCONNECT, 0, ended.id, 0, 0);
  DdeFreeStringHandle(ended.instance, ended.topic);
  DdeFreeStringHandle(ended.instance, ended.service);
}

}  // namespace

UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD, DWORD) {
  if (instance == nullptr || callback == nullptr) return DMLERR_INVALIDPARAMETER;
  if (!host::TaskStarted()) return DMLERR_SYS_ERROR;
  if (*instance != 0) {  // a known instance is re-initialized
    Instance* known = FindInstance(*instance);
    if (known == nullptr) return DMLERR_INVALIDPARAMETER;
    known->callback = callback;
    return DMLERR_NO_ERROR;
  }
  instances.push_back(Instance{nextInstance, callback, true, DMLERR_NO_ERROR, {}});
  *instance = nextInstance++;
  return DMLERR_NO_ERROR;
}

BOOL DdeUninitialize(DWORD id) {
  Instance* instance = FindInstance(id);
  if (instance == nullptr) return FALSE;
  while (!instance->services.empty()) UnregisterService(*instance, instance->services.back());
  conversations.erase(std::remove_if(conversations.begin(), conversations.end(),
                                     [id](const Conversation& c) { return c.instance == id; }),
                      conversations.end());
  strings.erase(std::remove_if(strings.begin(), strings.end(),
                               [id](const StringEntry& s) { return s.instance == id; }),
                strings.end());
  std::erase_if(dataHandles, [id](const auto& entry) { return entry.second.instance == id; });
  instances.erase(std::remove_if(instances.begin(), instances.end(),
                                 [id](const Instance& i) { return i.id == id; }),
                  instances.end());
  return TRUE;
}

UINT DdeGetLastError(DWORD id) {
  Instance* instance = FindInstance(id);
  if (instance == nullptr) return DMLERR_DLL_NOT_INITIALIZED;
  UINT error = instance->lastError;
  instance->lastError = DMLERR_NO_ERROR;
  return error;
}

HSZ DdeCreateStringHandle(DWORD id, LPCSTR text, int16_t) {
  Instance* instance = FindInstance(id);
  if (instance == nullptr) return 0;
  if (text == nullptr || text[0] == '\0' || std::strlen(text) > DDE_MAX_STRING) {
    instance->lastError = DMLERR_INVALIDPARAMETER;
    return 0;
  }
  for (auto& entry : strings) {
    if (entry.instance == id && strcasecmp(entry.text.c_str(), text) == 0) {
      ++entry.uses;
      return entry.handle;
    }
  }
  while (nextString == 0 || FindString(id, nextString) != nullptr) ++nextString;
  strings.push_back(StringEntry{nextString, id, text, 1});
  return nextString++;
}

BOOL DdeFreeStringHandle(DWORD id, HSZ handle) {
  for (size_t i = 0; i < strings.size(); ++i) {
    if (strings[i].handle != handle || strings[i].instance != id) continue;
    if (--strings[i].uses == 0) strings.erase(strings.begin() + static_cast<ptrdiff_t>(i));
    return TRUE;
  }
  return FALSE;
}

DWORD DdeQueryString(DWORD id, HSZ handle, LPSTR buffer, DWORD size, int16_t) {
  StringEntry* entry = FindString(id, handle);
  if (entry == nullptr) return 0;
  if (buffer == nullptr) return static_cast<DWORD>(entry->text.size());
  if (size == 0) return 0;
  size_t n = std::min<size_t>(entry->text.size(), size - 1);
  std::memcpy(buffer, entry->text.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

HDDEDATA DdeNameService(DWORD id, HSZ service, HSZ, UINT command) {
  Instance* instance = FindInstance(id);
  if (instance == nullptr) return 0;
  if ((command & DNS_FILTERON) != 0) instance->filter = true;
  if ((command & DNS_FILTEROFF) != 0) instance->filter = false;
  if ((command & DNS_REGISTER) != 0) {
    StringEntry* entry = FindString(id, service);
    if (entry == nullptr ||
        !host::ClaimServiceLink(host::TaskFolder(), entry->text, host::TaskSocketName())) {
      instance->lastError = DMLERR_DLL_USAGE;
      return 0;
    }
    ++entry->uses;  // the registration holds the name
    instance->services.push_back(service);
    host::AnnounceService(host::TaskFolder(), entry->text);
  }
  if ((command & DNS_UNREGISTER) != 0) {
    if (service == 0) {
      while (!instance->services.empty()) UnregisterService(*instance, instance->services.back());
    } else if (std::find(instance->services.begin(), instance->services.end(), service) !=
               instance->services.end()) {
      UnregisterService(*instance, service);
    }
  }
  return 1;
}

HDDEDATA DdeCreateDataHandle(DWORD id, const void* data, DWORD size, DWORD offset, HSZ, UINT,
                             UINT commands) {
  Instance* instance = FindInstance(id);
  if (instance == nullptr) return 0;
  if (dataHandles.size() >= kMaxWaitingData || size > kMaxDataSize ||
      offset > kMaxDataSize - size) {
    instance->lastError = DMLERR_MEMORY_ERROR;
    return 0;
  }
  DataEntry entry{id, {}, (commands & HDATA_APPOWNED) != 0};
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (bytes != nullptr && offset == 0) {
    entry.bytes.assign(bytes, bytes + size);  // the usual case: one copy, nothing cleared first
  } else {
    entry.bytes.assign(size + offset, 0);
    if (bytes != nullptr && size > 0) std::memcpy(entry.bytes.data() + offset, bytes, size);
  }
  HDDEDATA handle;
  do {
    handle = Advance(nextData);
  } while (dataHandles.count(handle) != 0);
  dataHandles.emplace(handle, std::move(entry));
  return handle;
}

DWORD DdeGetData(HDDEDATA handle, void* buffer, DWORD size, DWORD offset) {
  auto found = dataHandles.find(handle);
  if (found == dataHandles.end()) return 0;
  const auto& bytes = found->second.bytes;
  if (buffer == nullptr) return static_cast<DWORD>(bytes.size());
  if (offset >= bytes.size()) return 0;
  size_t n = std::min<size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<DWORD>(n);
}

BOOL DdeFreeDataHandle(HDDEDATA handle) { return dataHandles.erase(handle) != 0 ? TRUE : FALSE; }

}  // namespace win16

namespace host {

using namespace win16;

uint32_t DdeFrameConnect(uint32_t connection, std::string_view service, std::string_view topic) {
  if (!UsableText(service) || !UsableText(topic)) return 0;
  Instance* target = ConnectTarget(std::string(service));
  if (target == nullptr) return 0;
  DWORD id = target->id;
  HSZ serviceHandle = StringHandle(id, service);
  HSZ topicHandle = StringHandle(id, topic);
  if (Call(id, XTYP_CONNECT, 0, 0, topicHandle, serviceHandle) == 0 ||
      FindInstance(id) == nullptr) {
    DdeFreeStringHandle(id, serviceHandle);
    DdeFreeStringHandle(id, topicHandle);
    return 0;
  }
  HCONV conversation;
  do {
    conversation = Advance(nextConversation);
  } while (std::any_of(conversations.begin(), conversations.end(),
                       [conversation](const Conversation& c) { return c.id == conversation; }));
  conversations.push_back(Conversation{conversation, id, connection, topicHandle, serviceHandle});
  Call(id, XTYP_CONNECT_CONFIRM, 0, conversation, topicHandle, serviceHandle);
  return conversation;
}

uint32_t DdeFrameRequest(uint32_t connection, uint32_t conversation, std::string_view item,
                         uint16_t format, std::vector<uint8_t>& data) {
  data.clear();
  auto found = std::find_if(conversations.begin(), conversations.end(), [&](const Conversation& c) {
    return c.id == conversation && c.connection == connection;
  });
  if (found == conversations.end() || !UsableText(item)) return 0;
  Conversation talk = *found;
  HSZ itemHandle = StringHandle(talk.instance, item);
  HDDEDATA answer = Call(talk.instance, XTYP_REQUEST, format, talk.id, talk.topic, itemHandle);
  DdeFreeStringHandle(talk.instance, itemHandle);
  auto handle = dataHandles.find(answer);
  if (handle == dataHandles.end() || handle->second.instance != talk.instance) return 0;
  if (handle->second.appOwned) {
    data = handle->second.bytes;
  } else {  // delivered: DDEML frees it, and its bytes go out as they are
    data.swap(handle->second.bytes);
    dataHandles.erase(handle);
  }
  return 1;
}

uint32_t DdeFrameDisconnect(uint32_t connection, uint32_t conversation) {
  for (size_t i = 0; i < conversations.size(); ++i) {
    if (conversations[i].id != conversation || conversations[i].connection != connection) continue;
    EndConversation(i);
    return 1;
  }
  return 0;
}

void DdeConnectionClosed(uint32_t connection) {
  for (size_t i = conversations.size(); i > 0; --i) {
    if (i - 1 < conversations.size() && conversations[i - 1].connection == connection)
      EndConversation(i - 1);
  }
}

void DdeReleaseServiceLinks() {
  for (auto& instance : instances) {
    while (!instance.services.empty()) UnregisterService(instance, instance.services.back());
  }
}

}  // namespace host
