#include "client/win32/dde_transport.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <dde.h>
#include <ddeml.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace ferry {
namespace {

constexpr char kWindowTitle[] = "\r\nVersion 2.01\r\n";
constexpr DWORD kRequestTimeoutMs = 60000;

HWND WindowOf(uint16_t hwnd) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd)); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The job of the servers this process starts: ended, and they with it,
// when the process goes however it goes. Windows 95 has no job objects,
// so the calls are looked up rather than linked.
void JoinServerJob(HANDLE process) {
  using CreateJob = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCSTR);
  using SetJob = BOOL(WINAPI*)(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD);
  using AssignJob = BOOL(WINAPI*)(HANDLE, HANDLE);
  static HANDLE job = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto create = reinterpret_cast<CreateJob>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "CreateJobObjectA")));
    auto set = reinterpret_cast<SetJob>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetInformationJobObject")));
    if (create == nullptr || set == nullptr) return HANDLE(nullptr);
    HANDLE made = create(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    set(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  if (job == nullptr) return;
  auto assign = reinterpret_cast<AssignJob>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "AssignProcessToJobObject")));
  if (assign != nullptr) assign(job, process);
}

}  // namespace

// The process's DDEML instance and its conversations. DDEML ties an
// instance to the thread that made it, and a client's calls come from any
// thread, so the instance lives on a thread of its own that runs the
// transactions one after another and dispatches its messages in between.
class DdeSession {
 public:
  static std::shared_ptr<DdeSession> Shared();
  DdeSession();
  ~DdeSession();

  // The services announced since the session began (XTYP_REGISTER).
  std::vector<std::string> Announced();
  bool WaitForAnnouncement(size_t known, int timeoutMs);

  // `park`: the conversation is opened for a later Connect, which takes it
  // over; Unpark ends it if nobody has.
  uint32_t Connect(const std::string& service, const std::string& topic, bool park);
  void Unpark(const std::string& service);
  void Disconnect(const std::string& service);
  bool Request(const std::string& service, const std::string& item, uint16_t format,
               std::vector<uint8_t>& data);

 private:
  struct Conversation {
    HCONV conv = nullptr;
    HWND client = nullptr;   // our side's window, where the replies arrive
    HWND partner = nullptr;  // the server's conversation window
    int refs = 0;
    bool parked = false;
    bool ended = false;  // the server ended it
    bool ackMayFollow = false;
  };

  static HDDEDATA CALLBACK Callback(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2,
                                    HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);
  void Loop(std::promise<bool>& ready);
  // Runs `task` on the session's thread and waits for it.
  void Run(const std::function<void()>& task);
  void EndConversation(Conversation& conversation);
  void DropStaleAcks(Conversation& conversation);
  bool TakeStaleAcks(Conversation& conversation);

  static DdeSession* current_;
  DWORD instance_ = 0;
  HANDLE wake_ = nullptr;
  std::thread thread_;
  DWORD threadId_ = 0;
  bool stop_ = false;
  std::mutex lock_;
  std::condition_variable announced_;
  std::vector<std::string> services_;
  std::deque<std::packaged_task<void()>> tasks_;
  std::map<std::string, Conversation> conversations_;  // by service; the session thread's
};

DdeSession* DdeSession::current_ = nullptr;

std::shared_ptr<DdeSession> DdeSession::Shared() {
  static std::mutex guard;
  static std::weak_ptr<DdeSession> shared;
  std::lock_guard<std::mutex> hold(guard);
  std::shared_ptr<DdeSession> session = shared.lock();
  if (!session) {
    session = std::make_shared<DdeSession>();
    shared = session;
  }
  return session;
}

DdeSession::DdeSession() {
  wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) throw TransportError("cannot create an event");
  std::promise<bool> ready;
  std::future<bool> started = ready.get_future();
  thread_ = std::thread([this, &ready] { Loop(ready); });
  if (!started.get()) {
    thread_.join();
    CloseHandle(wake_);
    throw TransportError("DDEML cannot be initialized");
  }
}

DdeSession::~DdeSession() {
  Run([this] {
    for (auto& [service, conversation] : conversations_) EndConversation(conversation);
    conversations_.clear();
    DdeUninitialize(instance_);
    stop_ = true;
  });
  thread_.join();
  CloseHandle(wake_);
  current_ = nullptr;
}

void DdeSession::Loop(std::promise<bool>& ready) {
  threadId_ = GetCurrentThreadId();
  current_ = this;
  // A client only, but one that hears of every service being registered.
  UINT status = DdeInitializeA(&instance_, Callback, APPCLASS_STANDARD | APPCMD_CLIENTONLY, 0);
  ready.set_value(status == DMLERR_NO_ERROR);
  if (status != DMLERR_NO_ERROR) return;
  while (!stop_) {
    MsgWaitForMultipleObjects(1, &wake_, FALSE, INFINITE, QS_ALLINPUT);
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    MSG message;
    while (!stop_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
}

void DdeSession::Run(const std::function<void()>& task) {
  if (GetCurrentThreadId() == threadId_) {
    task();
    return;
  }
  std::packaged_task<void()> job(task);
  std::future<void> done = job.get_future();
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(job));
  }
  SetEvent(wake_);
  done.get();  // passes on what the task threw
}

HDDEDATA CALLBACK DdeSession::Callback(UINT type, UINT, HCONV conv, HSZ hsz1, HSZ, HDDEDATA,
                                       ULONG_PTR, ULONG_PTR) {
  DdeSession* self = current_;
  if (self == nullptr) return nullptr;
  if (type == XTYP_REGISTER) {
    char name[64] = "";
    DdeQueryStringA(self->instance_, hsz1, name, sizeof name, CP_WINANSI);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->services_.push_back(name);
    self->announced_.notify_all();
  } else if (type == XTYP_DISCONNECT) {
    for (auto& [service, conversation] : self->conversations_)
      if (conversation.conv == conv) conversation.ended = true;
  }
  return nullptr;
}

std::vector<std::string> DdeSession::Announced() {
  std::lock_guard<std::mutex> hold(lock_);
  return services_;
}

bool DdeSession::WaitForAnnouncement(size_t known, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return announced_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return services_.size() > known; });
}

uint32_t DdeSession::Connect(const std::string& service, const std::string& topic, bool park) {
  uint32_t result = 0;
  Run([&] {
    auto found = conversations_.find(service);
    if (found != conversations_.end() && !found->second.ended) {
      Conversation& conversation = found->second;
      if (conversation.parked && !park) {
        conversation.parked = false;
        conversation.refs = 1;
      } else if (!park) {
        ++conversation.refs;
      }
      result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(conversation.conv));
      return;
    }
    if (found != conversations_.end()) {
      EndConversation(found->second);
      conversations_.erase(found);
    }
    HSZ name = DdeCreateStringHandleA(instance_, service.c_str(), CP_WINANSI);
    HSZ subject = DdeCreateStringHandleA(instance_, topic.c_str(), CP_WINANSI);
    HCONV conv = DdeConnect(instance_, name, subject, nullptr);
    DdeFreeStringHandle(instance_, name);
    DdeFreeStringHandle(instance_, subject);
    if (conv == nullptr) return;
    CONVINFO info{};
    info.cb = sizeof info;
    DdeQueryConvInfo(conv, QID_SYNC, &info);
    Conversation conversation;
    conversation.conv = conv;
    conversation.client = info.hwnd;
    conversation.partner = info.hwndPartner;
    conversation.parked = park;
    conversation.refs = park ? 0 : 1;
    conversations_[service] = conversation;
    result = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(conv));
  });
  return result;
}

void DdeSession::Unpark(const std::string& service) {
  Run([&] {
    auto found = conversations_.find(service);
    if (found == conversations_.end() || !found->second.parked) return;
    EndConversation(found->second);
    conversations_.erase(found);
  });
}

void DdeSession::Disconnect(const std::string& service) {
  Run([&] {
    auto found = conversations_.find(service);
    if (found == conversations_.end() || found->second.parked) return;
    if (--found->second.refs > 0) return;
    EndConversation(found->second);
    conversations_.erase(found);
  });
}

void DdeSession::EndConversation(Conversation& conversation) {
  if (conversation.conv != nullptr && !conversation.ended) {
    DropStaleAcks(conversation);
    DdeDisconnect(conversation.conv);
  }
  conversation.conv = nullptr;
}

// Wine's DDEML server answers a request with WM_DDE_DATA and then also
// posts a positive WM_DDE_ACK (dde_server.c, WDML_ServerHandleRequest).
// Should that ACK still wait in our queue when the next request starts,
// DDEML's wait for the answer (dde_client.c, WDML_SyncWaitTransactionReply)
// takes it as the answer to the new request: the request fails, and its
// data, arriving after, is dropped. So before each request the ACKs that
// followed the last answer are taken off the queue. The server posts its
// ACK right after the data, within one handler: a message sent to its
// conversation window is handled only after that handler, so once such a
// message has come back, any ACK of the last answer is in our queue.
bool DdeSession::TakeStaleAcks(Conversation& conversation) {
  bool taken = false;
  MSG message;
  while (PeekMessageA(&message, conversation.client, WM_DDE_ACK, WM_DDE_ACK, PM_REMOVE)) {
    // The packed lParam is this message's own; the item's atom is not: it
    // came once more with the data, whose receipt by DDEML released it.
    // Deleting it here would delete it twice, and a later item that got
    // the same atom would vanish before the server reads it.
    FreeDDElParam(WM_DDE_ACK, message.lParam);
    taken = true;
  }
  return taken;
}

void DdeSession::DropStaleAcks(Conversation& conversation) {
  if (!conversation.ackMayFollow) return;
  conversation.ackMayFollow = false;
  if (TakeStaleAcks(conversation)) return;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(conversation.partner, WM_NULL, 0, 0, SMTO_NORMAL, kRequestTimeoutMs,
                      &ignored);
  TakeStaleAcks(conversation);
}

bool DdeSession::Request(const std::string& service, const std::string& item, uint16_t format,
                         std::vector<uint8_t>& data) {
  bool delivered = false;
  Run([&] {
    auto found = conversations_.find(service);
    if (found == conversations_.end() || found->second.ended)
      throw TransportError("the server ended the conversation");
    Conversation& conversation = found->second;
    DropStaleAcks(conversation);
    HSZ name = DdeCreateStringHandleA(instance_, item.c_str(), CP_WINANSI);
    // The server does not look at the format; DDEML wants a real one.
    HDDEDATA answer =
        DdeClientTransaction(nullptr, 0, conversation.conv, name, format != 0 ? format : CF_TEXT,
                             XTYP_REQUEST, kRequestTimeoutMs, nullptr);
    DdeFreeStringHandle(instance_, name);
    if (answer == nullptr) {
      UINT error = DdeGetLastError(instance_);
      if (conversation.ended) throw TransportError("the server ended the conversation");
      if (error != DMLERR_NOTPROCESSED && error != DMLERR_NO_ERROR)
        throw TransportError("the reply fetch failed (DDEML error " + std::to_string(error) + ")");
      return;  // the server had no data for that handle
    }
    conversation.ackMayFollow = true;
    DWORD size = DdeGetData(answer, nullptr, 0, 0);
    data.resize(size);
    if (size > 0) DdeGetData(answer, data.data(), size, 0);
    DdeFreeDataHandle(answer);
    delivered = true;
  });
  return delivered;
}

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string self(path, n < sizeof path ? n : 0);
  size_t slash = self.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// --- Connection ---

std::string ServiceAddress(const std::string& service) { return service; }

Connection::Connection(const std::string& service)
    : session_(DdeSession::Shared()), service_(service) {}

Connection::~Connection() {
  if (session_ && connected_) session_->Disconnect(service_);
}

Connection::Connection(Connection&& other) noexcept
    : session_(std::move(other.session_)),
      service_(std::move(other.service_)),
      connected_(other.connected_) {
  other.connected_ = false;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (session_ && connected_) session_->Disconnect(service_);
    session_ = std::move(other.session_);
    service_ = std::move(other.service_);
    connected_ = other.connected_;
    other.connected_ = false;
  }
  return *this;
}

int32_t Connection::CopyData(uint16_t hwnd, uint16_t index, const void* data, uint32_t size,
                             uint32_t dwData) {
  COPYDATASTRUCT block{dwData, size, const_cast<void*>(data)};
  SetLastError(0);
  LRESULT result =
      SendMessageA(WindowOf(hwnd), WM_COPYDATA, index, reinterpret_cast<LPARAM>(&block));
  if (result == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE)
    throw TransportError("the server's window has gone");
  return static_cast<int32_t>(result);
}

int32_t Connection::CopyData(uint16_t hwnd, uint16_t index, const void* head, uint32_t headSize,
                             const void* tail, uint32_t tailSize) {
  std::vector<uint8_t> block(headSize + tailSize);
  if (headSize > 0) std::memcpy(block.data(), head, headSize);
  if (tailSize > 0) std::memcpy(block.data() + headSize, tail, tailSize);
  return CopyData(hwnd, index, block.data(), static_cast<uint32_t>(block.size()));
}

uint32_t Connection::DdeConnect(std::string_view service, std::string_view topic) {
  if (connected_) return 0;  // one conversation per connection, as on Linux
  uint32_t conversation = session_->Connect(std::string(service), std::string(topic), false);
  if (conversation != 0) {
    connected_ = true;
    service_ = std::string(service);
  }
  return conversation;
}

bool Connection::DdeRequest(uint32_t, std::string_view item, uint16_t format,
                            std::vector<uint8_t>& data) {
  if (!connected_) throw TransportError("no conversation with the server");
  return session_->Request(service_, std::string(item), format, data);
}

uint32_t Connection::DdeDisconnect(uint32_t) {
  if (!connected_) return 0;
  connected_ = false;
  session_->Disconnect(service_);
  return 1;
}

// --- ServerProcess ---

namespace {

struct WindowSearch {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchServerWindow(HWND window, LPARAM context) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->pid) return TRUE;
  char title[32] = "";
  GetWindowTextA(window, title, sizeof title);
  if (std::string(title) != kWindowTitle) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

uint16_t FindServerWindow(uint32_t pid) {
  WindowSearch search{pid, nullptr};
  EnumWindows(MatchServerWindow, reinterpret_cast<LPARAM>(&search));
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(search.found));
}

ServerProcess ServerProcess::Start(const std::vector<std::string>& words,
                                   const ServerOptions& options) {
  ServerProcess server;
  server.session_ = DdeSession::Shared();  // before the server can announce itself
  std::string program = options.program;
  if (program.empty()) {
    const char* configured = std::getenv("TCPFERRY_PROGRAM");
    program = configured != nullptr && configured[0] != '\0' ? configured
                                                             : ProgramFolder() + "\\TCPFERRY.EXE";
  }
  std::string line = "\"" + program + "\"";
  for (const std::string& word : words) line += " " + word;
  const size_t known = server.session_->Announced().size();

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &created))
    throw TransportError("cannot start " + program + " (error " + std::to_string(GetLastError()) +
                         ")");
  CloseHandle(created.hThread);
  JoinServerJob(created.hProcess);
  server.process_ = created.hProcess;
  server.pid_ = created.dwProcessId;

  const int64_t deadline = NowMs() + options.startTimeoutMs;
  auto ended = [&] { return WaitForSingleObject(server.process_, 0) == WAIT_OBJECT_0; };
  if (words.empty()) {
    while ((server.hwnd_ = FindServerWindow(server.pid_)) == 0) {
      if (ended()) throw TransportError(program + " ended before its window appeared");
      if (NowMs() > deadline) throw TransportError(program + " made no window in time");
      Sleep(20);
    }
    return server;
  }
  // The announcement of a service whose window belongs to the new process.
  size_t seen = known;
  while (server.service_.empty()) {
    std::vector<std::string> services = server.session_->Announced();
    for (; seen < services.size(); ++seen) {
      uint16_t hwnd = HandleOfService(services[seen]);
      DWORD owner = 0;
      if (hwnd != 0 && GetWindowThreadProcessId(WindowOf(hwnd), &owner) != 0 &&
          owner == server.pid_) {
        server.hwnd_ = hwnd;
        server.service_ = services[seen];
        break;
      }
    }
    if (!server.service_.empty()) break;
    if (ended()) throw TransportError(program + " ended before it registered its service");
    if (NowMs() > deadline) throw TransportError(program + " registered no service in time");
    server.session_->WaitForAnnouncement(seen, 50);
  }
  // Wine announces a service before it makes the window that answers
  // connections (dde_server.c, DdeNameService: the WM_WDML_REGISTER
  // broadcast comes before CreateWindow), so a connection right after the
  // announcement may find nobody. Wait for the server to answer, within the
  // start time; the conversation is the one the client's calls then use.
  while (server.session_->Connect(server.service_, "WinSock", true) == 0) {
    if (ended()) throw TransportError(program + " ended before it took a conversation");
    if (NowMs() > deadline) throw TransportError(program + " refused the conversation");
    Sleep(20);
  }
  server.holdsConversation_ = true;
  return server;
}

void ServerProcess::Release() {
  if (holdsConversation_ && session_) session_->Unpark(service_);
  holdsConversation_ = false;
  if (process_ != nullptr) {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    CloseHandle(process_);
    process_ = nullptr;
  }
  session_.reset();
}

ServerProcess::~ServerProcess() { Release(); }

Connection ServerProcess::Connect() const { return Connection(service_); }

ServerProcess::ServerProcess(ServerProcess&& other) noexcept { *this = std::move(other); }

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    Release();
    process_ = other.process_;
    pid_ = other.pid_;
    hwnd_ = other.hwnd_;
    service_ = std::move(other.service_);
    session_ = std::move(other.session_);
    holdsConversation_ = other.holdsConversation_;
    other.process_ = nullptr;
    other.holdsConversation_ = false;
  }
  return *this;
}

int ServerProcess::Wait(int timeoutMs) {
  if (process_ == nullptr) return -1;
  if (WaitForSingleObject(process_, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) !=
      WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<int>(code);
}

bool ServerProcess::Running() {
  return process_ != nullptr && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0;
}

void ServerProcess::Kill() {
  if (Running()) TerminateProcess(process_, 1);
}

}  // namespace ferry
