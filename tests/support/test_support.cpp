#include "support/test_support.hpp"

#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamlix::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* v = std::getenv(name)) old_ = v;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  write_all(p, text);
}

namespace {

// The generated locale, made once per test program.
std::string generated_locale_dir(std::string& why) {
  static std::once_flag once;
  static std::string dir, error;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamlix-locale-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      error = "mkdtemp failed";
      return;
    }
    std::string target = tmpl + "/de_DE.UTF-8";
    std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // localedef answers 1 for warnings with a usable locale written.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1 || !std::filesystem::exists(target)) {
      error = "localedef could not make de_DE.UTF-8 (is the locales package installed?)";
      return;
    }
    dir = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  });
  why = error;
  return dir;
}

}  // namespace

CommaLocale::CommaLocale() {
  std::string dir = generated_locale_dir(why_);
  if (!why_.empty()) return;
  ScopedEnv path("LOCPATH", dir);
  locale_t made = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (made == static_cast<locale_t>(0)) {
    why_ = "newlocale could not load the generated de_DE.UTF-8";
    return;
  }
  locale_ = made;
  previous_ = uselocale(made);
  if (std::string(localeconv()->decimal_point) != ",") why_ = "de_DE.UTF-8 took hold without a comma decimal point";
}

CommaLocale::~CommaLocale() {
  if (locale_ == nullptr) return;
  uselocale(static_cast<locale_t>(previous_));
  freelocale(static_cast<locale_t>(locale_));
}

}  // namespace tamlix::test
