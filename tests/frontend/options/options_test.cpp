// The five programs' command lines, run as processes, against the table in
// options.txt: exit status, standard output and standard error of every
// case, byte for byte. The table was captured from reference builds by
// capture_expected.py; see its head for the format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Turns the table into parameterised tests: load_cases reads it once, before the tests run, and
// gives one option_case per "$" line. The test body spawns that case's program with its output
// streams sent to files in a scratch folder, waits for it, and compares the files and exit status
// with the case. The first word of a case selects the binary, the help text and part of the test
// name, so it must be a name program_path knows.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct option_case {
  int line;                        // of its "$" line in the table
  std::vector<std::string> words;  // argv, words[0] the program's name
  // Stays -1 until a "? " line follows the command; the test rejects such a case before running
  // anything.
  int status;
  std::string out, err;
};

// Words split at blanks; '...' is one word taken as it is ('' is empty).
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  // in_word is kept apart from w being empty so that '' still yields a word: a '' b'c d' gives
  // "a", "" and "bc d".
  bool in_word = false, quoted = false;
  for (const char c : text) {
    if (quoted) {
      if (c == '\'')
        quoted = false;
      else
        w += c;
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(w);
      w.clear();
      in_word = false;
    } else {
      w += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(w);
  return words;
}

// The cases of the table, "@HELP" replaced by the program's help text.
std::vector<option_case> load_cases() {
  std::ifstream f(NV_OPTIONS_TABLE);
  std::vector<option_case> cases;
  std::map<std::string, std::string> help;
  std::string line, help_of;
  // Every line counts, from 1, so n is the number an editor shows for the table.
  for (int n = 1; std::getline(f, line); ++n) {
    if (line.rfind("$ ", 0) == 0) {
      cases.push_back(option_case{n, split_words(line.substr(2)), -1, "", ""});
    } else if (line.rfind("? ", 0) == 0 && !cases.empty()) {
      cases.back().status = std::stoi(line.substr(2));
    } else if ((line.rfind("1|", 0) == 0 || line.rfind("2|", 0) == 0) && !cases.empty()) {
      (line[0] == '1' ? cases.back().out : cases.back().err) += line.substr(2) + "\n";
    } else if (line.rfind("@ ", 0) == 0) {
      help_of = line.substr(2);
    } else if (line.rfind("@|", 0) == 0) {
      help[help_of] += line.substr(2) + "\n";
    }
  }
  // Replacement waits until the whole table is read, so a help block may stand after the cases
  // that use it.
  for (option_case& c : cases) {
    for (std::string* s : {&c.out, &c.err}) {
      // The mark includes its newline because the stored help text ends with its own.
      const std::string mark = "@HELP\n";
      const std::size_t at = s->find(mark);
      if (at != std::string::npos) s->replace(at, mark.size(), help[c.words[0]]);
    }
  }
  return cases;
}

std::string program_path(const std::string& name) {
  static const std::map<std::string, std::string> where = {{"kerrad", "frontend/kerrad"},
                                                           {"nolvad", "frontend/nolvad"},
                                                           {"zintad", "pi4/zintad"},
                                                           {"nvmon", "monitor/nvmon"},
                                                           {"nvsynth", "synth/nvsynth"}};
  // at() throws for a name outside the map instead of building a wrong path.
  return std::string(NV_BIN_DIR) + "/" + where.at(name);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// GoogleTest finds this overload by argument lookup and shows the quoted command for a failing
// case.
void PrintTo(const option_case& c, std::ostream* os) {
  for (const std::string& w : c.words) *os << "'" << w << "' ";
}

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, AsTheReferenceBuild) {
  const option_case& c = GetParam();
  ASSERT_GE(c.status, 0) << "line " << c.line << ": no result in the table";
  const fs::path dir = fs::temp_directory_path() /
                       ("nvoptions_" + std::to_string(getpid()) + "_" + std::to_string(c.line));
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  // Both files lie beside "run", not in it, so the final emptiness check sees only what the
  // program wrote.
  const fs::path out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv needs writable characters, and its pointers hold only while this copy is left unchanged.
  std::vector<std::string> words = c.words;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The case runs in an empty folder of its own, so no named file exists.
  const fs::path here = fs::current_path();
  // The child inherits this folder, so NV_BIN_DIR must be an absolute path.
  fs::current_path(dir / "run");
  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, program_path(c.words[0]).c_str(), &fa, nullptr, argv.data(), environ);
  // Moved back before the assertions, since a failing ASSERT returns at once and would leave later
  // cases in the scratch folder.
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(rc, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  // A child ended by a signal fails here, as WEXITSTATUS has meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), c.status) << "line " << c.line;
  EXPECT_EQ(read_file(out), c.out) << "line " << c.line;
  EXPECT_EQ(read_file(err), c.err) << "line " << c.line;
  EXPECT_TRUE(fs::is_empty(dir / "run")) << "line " << c.line << " wrote a file";
  fs::remove_all(dir);
}

std::string case_name(const ::testing::TestParamInfo<option_case>& info) {
  // Test names must be unique and hold only letters, digits and underscores; the line number
  // separates cases of one program, as in kerrad_line12.
  return info.param.words[0] + "_line" + std::to_string(info.param.line);
}

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(load_cases()), case_name);

}  // namespace
