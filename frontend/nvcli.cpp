#include "frontend/nvcli.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Most bytes of a list file that are read: far more than any list of
// callsigns with comments needs, and a bound on what an endless source
// (/dev/zero, a pipe that never ends) can take.
constexpr std::size_t kListMaxBytes = 1u << 20;

struct file_closer {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};
struct heap_free {
  void operator()(void* p) const noexcept { std::free(p); }
};

// Where the scan stands: the words, the path once met, and PROG.
struct scan {
  const nv_cli_program* program;
  int argc;
  char** argv;
  const char* prog;
  const char* path;
};

// Prints "PROG: MESSAGE" and the help on standard error; the status 2.
int usage_error(const scan& s, const char* fmt, const char* word) {
  std::fprintf(stderr, fmt, s.prog, word);
  s.program->usage(s.prog, stderr);
  return 2;
}

int missing_path(const scan& s) {
  std::fprintf(stderr, "%s: %s\n\n", s.prog, s.program->missing);
  s.program->usage(s.prog, stderr);
  return 2;
}

bool takes_argument(int kind) {
  return kind == NV_CLI_TEXT || kind == NV_CLI_REAL || kind == NV_CLI_INT || kind == NV_CLI_FOREIGN;
}

// The entry of a letter, or of a long name of `len` characters.
const nv_cli_option* find_letter(const nv_cli_program* p, char x) {
  if (x == '\0') return nullptr;
  for (int k = 0; k < p->count; ++k)
    if (p->options[k].kind != NV_CLI_HEADING && p->options[k].letter == x) return &p->options[k];
  return nullptr;
}

const nv_cli_option* find_name(const nv_cli_program* p, const char* name, std::size_t len) {
  for (int k = 0; k < p->count; ++k) {
    const char* n = p->options[k].name;
    if (p->options[k].kind != NV_CLI_HEADING && n && std::strlen(n) == len &&
        std::strncmp(n, name, len) == 0)
      return &p->options[k];
  }
  return nullptr;
}

// The option of word `a` into *v, its argument taken from the word or the
// next one (advancing *a). Returns -1 to go on, or the exit status.
int read_option(scan& s, int* a, nv_cli_value* v) {
  const char* w = s.argv[*a];
  const bool is_long = w[1] == '-' && w[2] != '\0';
  const char* inline_arg = nullptr;
  if (is_long) {
    const char* name = w + 2;
    const char* eq = std::strchr(name, '=');
    const std::size_t len = eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
    v->option = find_name(s.program, name, len);
    std::snprintf(v->shown, sizeof v->shown, "--%.*s", static_cast<int>(len), name);
    if (eq) inline_arg = eq + 1;
    if (v->option && eq && !takes_argument(v->option->kind)) {
      std::fprintf(stderr, "%s: option %s takes no argument\n", s.prog, v->shown);
      return 2;
    }
  } else {
    v->option = find_letter(s.program, w[1]);
    std::snprintf(v->shown, sizeof v->shown, "-%c", w[1]);
    if (v->option && w[2]) inline_arg = w + 2;
  }
  if (!v->option) return usage_error(s, "%s: unknown option '%s'\n\n", w);
  v->text = nullptr;
  if (takes_argument(v->option->kind)) {
    if (inline_arg) {
      v->text = inline_arg;
    } else if (*a + 1 < s.argc) {
      v->text = s.argv[++*a];
    } else {
      std::fprintf(stderr, "%s: option %s requires an argument\n", s.prog, v->shown);
      return 2;
    }
  }
  if (v->option->kind == NV_CLI_FOREIGN) return usage_error(s, "%s: unknown option '%s'\n\n", w);
  return -1;
}

// The checks and actions the module does itself: numbers, help, version.
// Returns -1 when the option goes on to the program, or the exit status.
int own_action(const scan& s, nv_cli_value* v) {
  const nv_cli_option& o = *v->option;
  switch (o.kind) {
    case NV_CLI_REAL:
      return nv_cli_real(s.prog, v->shown, v->text, o.lo, o.hi, o.what, &v->number) == 0 ? -1 : 2;
    case NV_CLI_INT: {
      long n = 0;
      const double lo = std::fmax(o.lo, static_cast<double>(LONG_MIN));
      const double hi = std::fmin(o.hi, static_cast<double>(LONG_MAX));
      if (nv_cli_whole(v->text, static_cast<long>(lo), static_cast<long>(hi), &n) != 0) {
        std::fprintf(stderr, "%s: %s expects %s, got '%s'\n", s.prog, v->shown, o.what, v->text);
        return 2;
      }
      v->number = static_cast<double>(n);
      return -1;
    }
    case NV_CLI_HELP:
      s.program->usage(s.prog, stdout);
      return 0;
    case NV_CLI_VERSION:
    case NV_CLI_VERSION_NUMBER:
      nv_cli_print_version(s.program, o.kind == NV_CLI_VERSION, stdout);
      return 0;
    default:
      return -1;
  }
}

// The label of a help row: "-f FREQ", "-j, --threads N", "--json".
void row_label(const nv_cli_option& o, char* out, std::size_t cap) {
  const char* arg = o.arg ? o.arg : "";
  const char* gap = o.arg ? " " : "";
  if (o.letter && o.name)
    std::snprintf(out, cap, "-%c, --%s%s%s", o.letter, o.name, gap, arg);
  else if (o.letter)
    std::snprintf(out, cap, "-%c%s%s", o.letter, gap, arg);
  else
    std::snprintf(out, cap, "--%s%s%s", o.name ? o.name : "", gap, arg);
}

// Writes one line of help text (up to `end`), "{version}" shown as the
// version line.
void help_line(const nv_cli_program* p, const char* line, const char* end, FILE* out) {
  static const char kMark[] = "{version}";
  const std::size_t mark = sizeof kMark - 1;
  while (line < end) {
    const char* at = std::strstr(line, kMark);
    if (!at || at + mark > end) {
      std::fwrite(line, 1, static_cast<std::size_t>(end - line), out);
      break;
    }
    std::fwrite(line, 1, static_cast<std::size_t>(at - line), out);
    std::fprintf(out, "%s %s - %s", p->name, p->version, p->tag);
    line = at + mark;
  }
  std::fputc('\n', out);
}

// Reads a whole list file into *text (NUL-terminated, *size bytes before
// the NUL), at most kListMaxBytes + 1 bytes: one beyond the bound tells a
// larger source from one of exactly that size. Returns 0, 1 when the file
// cannot be read (take the argument as the list), -1 when memory is short.
int read_list_file(FILE* f, std::unique_ptr<char, heap_free>* text, std::size_t* size) {
  std::size_t room = 0;
  *size = 0;
  for (;;) {
    if (room - *size < 4096 && room <= kListMaxBytes) {
      const std::size_t grown = room ? 2 * room : 8192;
      char* p = static_cast<char*>(std::realloc(text->get(), grown + 1));
      if (!p) return -1;
      (void)text->release();
      text->reset(p);
      room = grown;
    }
    const std::size_t want = (room < kListMaxBytes + 1 ? room : kListMaxBytes + 1) - *size;
    const std::size_t got = want ? std::fread(text->get() + *size, 1, want, f) : 0;
    *size += got;
    if (got == 0 || *size > kListMaxBytes) break;
  }
  if (std::ferror(f)) return 1;
  text->get()[*size] = '\0';
  return 0;
}

bool list_separator(char c) {
  return c == ',' || c == '#' || c == '\0' || std::isspace(static_cast<unsigned char>(c));
}

// An argument that looks like a file name rather than a list.
bool looks_like_path(const char* arg) {
  const std::size_t n = std::strlen(arg);
  if (std::strchr(arg, '/')) return true;
  if (n < 4) return false;
  for (std::size_t k = 0; k < 4; ++k)
    if (std::tolower(static_cast<unsigned char>(arg[n - 4 + k])) != ".txt"[k]) return false;
  return true;
}

}  // namespace

extern "C" {

const char* nv_cli_prog(const nv_cli_program* program, int argc, char** argv) {
  return (argc > 0 && argv && argv[0]) ? argv[0] : program->name;
}

int nv_cli_parse(const nv_cli_program* program, int argc, char** argv, nv_cli_apply_fn apply,
                 void* user, const char** path) {
  scan s{program, argc, argv, nv_cli_prog(program, argc, argv), nullptr};
  *path = nullptr;
  if (argc < 2) return missing_path(s);
  for (int a = 1; a < argc; ++a) {
    const char* w = argv[a];
    if (w[0] != '-' || w[1] == '\0') {
      if (s.path) return usage_error(s, "%s: unexpected extra argument '%s'\n\n", w);
      s.path = w;
      continue;
    }
    nv_cli_value v{};
    v.prog = s.prog;
    int st = read_option(s, &a, &v);
    if (st < 0) st = own_action(s, &v);
    if (st >= 0) return st;
    v.id = v.option->id ? v.option->id : v.option->letter;
    st = apply(user, &v);
    if (st >= 0) return st;
  }
  if (!s.path) return missing_path(s);
  *path = s.path;
  return -1;
}

void nv_cli_print_options(const nv_cli_program* p, FILE* out) {
  for (int k = 0; k < p->count; ++k) {
    const nv_cli_option& o = p->options[k];
    if (!o.help) continue;
    const char* line = o.help;
    bool first = true;
    for (;;) {
      const char* end = std::strchr(line, '\n');
      if (!end) end = line + std::strlen(line);
      if (o.kind != NV_CLI_HEADING) {
        char label[64];
        row_label(o, label, sizeof label);
        if (first)
          std::fprintf(out, "  %-*s",
                       std::strlen(label) > 10 ? static_cast<int>(std::strlen(label)) + 2 : 11,
                       label);
        else
          std::fputs("             ", out);
      }
      help_line(p, line, end, out);
      first = false;
      if (!*end) break;
      line = end + 1;
    }
  }
}

void nv_cli_print_version(const nv_cli_program* p, int with_tag, FILE* out) {
  if (with_tag)
    std::fprintf(out, "%s %s - %s\n", p->name, p->version, p->tag);
  else
    std::fprintf(out, "%s %s\n", p->name, p->version);
}

int nv_cli_real(const char* prog, const char* shown, const char* text, double lo, double hi,
                const char* what, double* out) {
  const double v = std::atof(text);
  if (std::isfinite(v) && v >= lo && v <= hi) {
    *out = v;
    return 0;
  }
  std::fprintf(stderr, "%s: %s expects %s, got '%s'\n", prog, shown, what, text);
  return -1;
}

int nv_cli_whole(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || x < lo || x > hi) return -1;
  *out = x;
  return 0;
}

int nv_cli_name_bits(const char* text, int len, const nv_cli_name* names, int count) {
  for (int k = 0; k < count; ++k) {
    const char* n = names[k].name;
    if (static_cast<int>(std::strlen(n)) != len) continue;
    int i = 0;
    while (i < len && std::tolower(static_cast<unsigned char>(text[i])) ==
                          std::tolower(static_cast<unsigned char>(n[i])))
      ++i;
    if (i == len) return names[k].bits;
  }
  return 0;
}

int nv_cli_name_list(const char* prog, const char* text, const nv_cli_name* names, int count,
                     const char* unknown, int* mask) {
  *mask = 0;
  const char* p = text;
  while (*p) {
    const char* end = std::strchr(p, ',');
    if (!end) end = p + std::strlen(p);
    const int len = static_cast<int>(end - p);
    if (len > 0) {
      const int bits = nv_cli_name_bits(p, len, names, count);
      if (!bits) {
        std::fprintf(stderr, unknown, prog, len, p);
        return -1;
      }
      *mask |= bits;
    }
    p = *end ? end + 1 : end;
  }
  if (*mask == 0) {
    std::fprintf(stderr, "%s: -p: no protocol\n", prog);
    return -1;
  }
  return 0;
}

int nv_cli_mode(const char* text, int opera, double* mode) {
  const char* t = text;
  if ((t[0] == 'O' || t[0] == 'o') && (t[1] == 'P' || t[1] == 'p')) t += 2;
  if (std::strcmp(t, "05") == 0 || std::strcmp(t, "0.5") == 0) {
    *mode = 0.5;
    return 0;
  }
  if (!opera) return -1;
  const double v = std::atof(t);
  if (v == 1 || v == 2 || v == 4 || v == 8 || v == 16 || v == 32) {
    *mode = v;
    return 0;
  }
  return -1;
}

int nv_cli_mode_arg(const char* prog, const char* text, int opera, double* mode) {
  if (nv_cli_mode(text, opera, mode) == 0) return 0;
  std::fprintf(stderr, "%s: unknown mode '%s' (%s)\n", prog, text,
               opera ? "05, 1, 2, 4, 8, 16, 32" : "NOLVA: 05 only");
  return -1;
}

int nv_cli_list_tokens(const char* text, nv_cli_token_fn take, void* user) {
  const char* p = text ? text : "";
  while (*p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ',' || std::isspace(c)) {
      ++p;
      continue;
    }
    if (c == '#') {
      while (*p && *p != '\n') ++p;
      continue;
    }
    const char* start = p;
    while (!list_separator(*p)) ++p;
    std::size_t len = static_cast<std::size_t>(p - start);
    if (len > NV_CLI_TOKEN) len = NV_CLI_TOKEN;
    char tok[NV_CLI_TOKEN + 1];
    std::memcpy(tok, start, len);
    tok[len] = '\0';
    if (take(user, tok) != 0) return -1;
  }
  return 0;
}

int nv_cli_read_list(const char* prog, const char* arg, int large, nv_cli_token_fn take,
                     void* user) {
  std::unique_ptr<FILE, file_closer> f(std::fopen(arg, "r"));
  if (!f) {
    if (looks_like_path(arg))
      std::fprintf(stderr, "%s: warning - cannot open '%s' as a list file; taking it as a list\n",
                   prog, arg);
    return nv_cli_list_tokens(arg, take, user);
  }
  std::unique_ptr<char, heap_free> text;
  std::size_t size = 0;
  const int rc = read_list_file(f.get(), &text, &size);
  f.reset();
  if (rc < 0) {
    std::fprintf(stderr, "%s: memory allocation failed reading '%s'\n", prog, arg);
    return -1;
  }
  // A path that opens but cannot be read (a directory) counts as no file.
  if (rc > 0) return nv_cli_list_tokens(arg, take, user);
  char* t = text.get();
  if (size > kListMaxBytes && large == NV_CLI_LIST_WHOLE) {
    std::fprintf(stderr, "%s: callsign list '%s' is larger than 1 MB\n", prog, arg);
    return -1;
  }
  if (size > kListMaxBytes) {
    // Cut behind the last separator, so that no callsign is split.
    std::fprintf(stderr,
                 "%s: warning - '%s' is larger than 1 MB; only its first %zu bytes are read\n",
                 prog, arg, kListMaxBytes);
    size = kListMaxBytes;
    while (size > 0 && !list_separator(t[size - 1])) --size;
    t[size] = '\0';
  }
  const char* nul = static_cast<const char*>(std::memchr(t, '\0', size));
  if (nul)
    std::fprintf(stderr, "%s: warning - '%s' holds a NUL byte at offset %zu; the list ends there\n",
                 prog, arg, static_cast<std::size_t>(nul - t));
  return nv_cli_list_tokens(t, take, user);
}

void nv_cli_too_many(const char* prog, int max) {
  std::fprintf(stderr, "%s: too many known callsigns (max %d)\n", prog, max);
}

int nv_cli_call_text(const char* prog, const char* token, char out[12]) {
  const std::size_t n = std::strlen(token);
  if (n > 11) {
    std::fprintf(stderr, "%s: '%s' is not a callsign, ignored\n", prog, token);
    return -1;
  }
  std::memset(out, 0, 12);
  for (std::size_t k = 0; k < n; ++k)
    out[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(token[k])));
  return 0;
}

int nv_cli_stamp_arg(const char* prog, const char* text, int time_of_day, char out[7]) {
  bool ok = std::strlen(text) == 6;
  for (int k = 0; ok && time_of_day && k < 6; ++k)
    ok = std::isdigit(static_cast<unsigned char>(text[k])) != 0;
  if (ok && time_of_day) {
    const int h = (text[0] - '0') * 10 + (text[1] - '0');
    const int m = (text[2] - '0') * 10 + (text[3] - '0');
    const int sec = (text[4] - '0') * 10 + (text[5] - '0');
    ok = h < 24 && m < 60 && sec < 60;
  }
  if (!ok) {
    std::fprintf(stderr, "%s: -T expects 6 digits (HHMMSS), got '%s'\n", prog, text);
    return -1;
  }
  std::memcpy(out, text, 7);
  return 0;
}

double nv_cli_stamp_seconds(const char* s) {
  const int h = (s[0] - '0') * 10 + (s[1] - '0');
  const int m = (s[2] - '0') * 10 + (s[3] - '0');
  const int sec = (s[4] - '0') * 10 + (s[5] - '0');
  return h * 3600.0 + m * 60.0 + sec;
}

void nv_cli_stamp_at(double t, char out[7]) {
  double s = std::floor(t);
  s = std::fmod(s, 86400.0);
  if (s < 0) s += 86400.0;
  const int v = static_cast<int>(s);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", v / 3600, v / 60 % 60, v % 60);
  std::memcpy(out, text, 6);
  out[6] = '\0';
}

void nv_cli_stamp_now(char out[7]) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (now == static_cast<std::time_t>(-1) || !gmtime_r(&now, &utc)) {
    std::memcpy(out, "000000", 7);
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::memcpy(out, text, 6);
  out[6] = '\0';
}

}  // extern "C"
