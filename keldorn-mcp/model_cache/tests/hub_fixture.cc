/*
 * Builds the shared test hub and the small file helpers around it. Starting it runs in a strict
 * order: certificates, model files, the catalog entry pinned to those files, then the Python
 * server, whose port comes back through a file that is polled until it has text. A static owner
 * keeps the result for the life of the process, then kills the server and deletes the directory. A
 * failed step yields a null hub and a reason instead of an exception.
 */
#include "keldorn-mcp/model_cache/tests/hub_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "keldorn-crypto/sha256.h"
#include "keldorn-mcp/model_cache/models_dir.h"
#include "testing/source_root.h"

extern char** environ;

namespace keldorn::mcp::testing {

// A file that cannot be opened reads as an empty string, which the wait for the port file relies
// on.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the text is flushed and the file closed before the function
  // returns.
  std::ofstream(path, std::ios::binary) << text;
}

std::string make_temp_dir(const std::string& stem) {
  std::string tmpl = "/tmp/" + stem + "-XXXXXX";
  // mkdtemp replaces the six X characters in the string itself, so tmpl then holds the real name.
  // Failure gives an empty string, which remove_tree ignores.
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void remove_tree(const std::string& path) {
  if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
}

namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string sha256_hex(const std::string& s) {
  return hex_digest(
      crypto::Sha256::hash({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
}

// Writes a self-signed root as name.pem and its key as name.key into dir. The CA:TRUE and
// keyCertSign extensions are what allow the root to sign the server certificate.
bool make_ca(const std::string& dir, const std::string& name) {
  return run("cd '" + dir +
             "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" +
             " -keyout " + name + ".key -out " + name + ".pem -days 2 -subj '/CN=" + name +
             " test root'" +
             " -addext 'basicConstraints=critical,CA:TRUE' -addext "
             "'keyUsage=critical,keyCertSign,cRLSign'");
}

Hub* start_hub(std::string* why) {
  auto* hub = new Hub;
  hub->dir = make_temp_dir("keldorn-hub");
  const std::string& d = hub->dir;
  // Only "ca" signs the server certificate; "foreign" exists so that a test can trust a root that
  // does not vouch for the server.
  if (!make_ca(d, "ca") || !make_ca(d, "foreign")) {
    *why = "openssl could not make the test CAs";
    return nullptr;
  }
  write_text(
      d + "/server.ext",
      "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  if (!run("cd '" + d + "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes" +
           " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && openssl x509 -req -in "
           "server.csr" +
           " -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile "
           "server.ext")) {
    *why = "openssl could not make the server certificate";
    return nullptr;
  }
  hub->ca_pem = read_text(d + "/ca.pem");
  hub->foreign_ca_pem = read_text(d + "/foreign.pem");

  const std::string revision = "0123456789abcdef0123456789abcdef01234567";
  // Takes 23 bytes (2 + 19 + 2 for its three lines), a number the failure messages in the pull
  // tests repeat; change both together.
  hub->config = "{\n  \"hidden_size\": 4\n}\n";
  hub->tokenizer = "{\"version\": \"1.0\", \"model\": {\"type\": \"WordPiece\"}}";
  // Large enough for many pieces and a rising percentage; varied so gzip has work.
  for (int i = 0; i < 40000; ++i) hub->weights += static_cast<char>((i * 7919) >> 3);
  // The directories follow the path of a download URL: repository, "resolve", revision, file name.
  std::string files = d + "/root/org/tiny/resolve/" + revision;
  run("mkdir -p '" + files + "'");
  write_text(files + "/config.json", hub->config);
  write_text(files + "/tokenizer.json", hub->tokenizer);
  write_text(files + "/model.safetensors", hub->weights);

  hub->entry = CatalogEntry{.name = "tiny",
                            .repo = "org/tiny",
                            .revision = revision,
                            .files = {},
                            .kind = ModelKind::Embedder};
  // Must be in the order of kModelFileNames, since the loop pairs names and contents by index. The
  // pins are computed from the very strings that were written, so they match what is on disk.
  const std::string* contents[] = {&hub->config, &hub->tokenizer, &hub->weights};
  for (std::size_t i = 0; i < 3; ++i) {
    hub->entry.files[i] =
        PinnedFile{std::string(kModelFileNames[i]), sha256_hex(*contents[i]), contents[i]->size()};
  }

  hub->log_path = d + "/requests.log";
  write_text(hub->log_path, "");
  std::string script =
      (keldorn::test_support::source_root() / "keldorn-mcp/model_cache/tests/hub_server.py")
          .string();
  std::string port_file = d + "/port";
  // Named variables, because argv keeps only pointers into these strings and they must live until
  // the spawn.
  std::string cert = d + "/server.pem", key = d + "/server.key", root = d + "/root";
  std::string parent = std::to_string(::getpid());
  // The interpreter itself rather than a version-manager shim: it starts far faster.
  const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const char* argv[] = {python,       script.c_str(),    cert.c_str(),          key.c_str(),
                        root.c_str(), port_file.c_str(), hub->log_path.c_str(), parent.c_str(),
                        nullptr};
  // The server must not hold the test's output pipes (a runner waits for them to close)
  // and must see signals with their default effect, whatever the test process blocks.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Descriptors 0, 1 and 2 are replaced in the child only.
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the signal mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so errno is not consulted. A name without a
  // slash is searched for in PATH.
  int spawned = posix_spawnp(&pid, python, &quiet, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&quiet);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    *why = "python3 could not be started";
    return nullptr;
  }
  hub->server_pid = pid;
  // A loaded machine can take seconds to start an interpreter.
  for (int i = 0; i < 1200 && hub->port == 0; ++i) {
    // At most 1200 rounds with a 25 ms pause, about 30 seconds. A port file that does not exist
    // yet reads as empty and means another round.
    std::string text = read_text(port_file);
    if (!text.empty())
      hub->port = std::atoi(text.c_str());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (hub->port == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    *why = "the hub server did not start";
    return nullptr;
  }
  return hub;
}

// Ties the server process and the directory to one object, so both go when the process exits
// normally. Waiting after the kill reaps the child and ensures it has ended before its files are
// deleted.
struct HubOwner {
  Hub* hub = nullptr;
  std::string why;
  HubOwner() { hub = start_hub(&why); }
  ~HubOwner() {
    if (hub == nullptr) return;
    if (hub->server_pid > 0) {
      ::kill(hub->server_pid, SIGKILL);
      ::waitpid(hub->server_pid, nullptr, 0);
    }
    remove_tree(hub->dir);
    delete hub;
  }
};

}  // namespace

const Hub* shared_hub(std::string* why) {
  // Initialised on the first call, once even if threads race. A failed start is remembered as
  // well: later calls return null with the same reason and do not try again.
  static HubOwner owner;
  if (owner.hub == nullptr && why != nullptr) *why = owner.why;
  return owner.hub;
}

PullSettings hub_settings(const Hub& hub, const std::string& scenario) {
  PullSettings s;
  // The scenario is the first part of the path, so one server can behave differently for each test
  // without being restarted.
  s.hub_base = "https://127.0.0.1:" + std::to_string(hub.port) + "/" + scenario;
  s.ca_pem = hub.ca_pem;
  // The stall test replaces this with one second.
  s.stall_timeout = std::chrono::seconds(60);
  return s;
}

}  // namespace keldorn::mcp::testing
