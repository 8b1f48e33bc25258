// Build tool: the files compiled together in one batch (a unity build) share one anonymous
// namespace, so a file-local name that two of them declare clashes there: as a redefinition
// reported in a file nobody touched, or, for functions, as a silent overload that a call of the
// other file may pick. This reads the batches' files and fails, naming both files, on a name
// that two files of one batch declare in an anonymous namespace (or as static outside one),
// before the batch compiles.
//
//   quarven-batch-names <list> <stamp>
//
// <list> has a line "<batch> <file>" for each file; <stamp> is written when no name clashes and
// every registration is named as below.
// The reading knows the code's own forms: it skips comments, strings (raw ones too), character
// literals and preprocessor lines, follows braces, and takes from each declaration at the
// namespace's level the name it declares: a type's name after struct, class, union or enum; an
// alias's after using; otherwise the identifier before the first parenthesis, '=', '{', '[' or
// ';' outside template brackets; constants (const, constexpr) and static names outside
// anonymous namespaces too, which have their file alone as well. Not names of the file's own:
// operators and the hooks that templates find by their argument's type (json_texts, to_json,
// from_json, PrintTo), which each type defines for itself, nor namespace aliases and
// using-declarations or -directives. Two files may declare one alias for one type.
//
// A file's command registration is named after the file: REG_ and the file's name without its
// extension, in capitals (`const commands::Registration REG_REPORTS(register_commands);` in
// reports.cpp), so that no two files of a batch declare one name for it, nor does it meet a
// module's own constant; the check fails on one named otherwise.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Declared {
    std::string name;
    int line;
    // An alias's target, written out: two files may declare one alias for one type.
    std::string alias_of;
};

// The file's text with comments, strings, character literals and preprocessor lines blanked
// out (line breaks kept, so offsets still give line numbers).
std::string code_only(const std::string& text) {
    std::string out = text;
    const size_t n = text.size();
    size_t i = 0;
    bool line_start = true;
    auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k) {
            if (out[k] != '\n') out[k] = ' ';
        }
    };
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            line_start = true;
            ++i;
            continue;
        }
        if (line_start && (c == ' ' || c == '\t')) {
            ++i;
            continue;
        }
        if (line_start && c == '#') {
            size_t end = i;
            while (end < n && (text[end] != '\n' || (end > 0 && text[end - 1] == '\\'))) ++end;
            blank(i, end);
            i = end;
            continue;
        }
        line_start = false;
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            size_t end = text.find('\n', i);
            if (end == std::string::npos) end = n;
            blank(i, end);
            i = end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            blank(i, end);
            i = end;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            const size_t open = text.find('(', i + 2);
            const std::string delim = ")" + text.substr(i + 2, open - (i + 2)) + "\"";
            size_t end = open == std::string::npos ? n : text.find(delim, open);
            end = end == std::string::npos ? n : end + delim.size();
            blank(i, end);
            i = end;
        } else if (c == '"' || c == '\'') {
            // A digit separator (1'000) is no character literal.
            if (c == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) {
                ++i;
                continue;
            }
            size_t end = i + 1;
            while (end < n && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
            blank(i, end + 1);
            i = end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

bool ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The words and punctuation of a declaration's head, template brackets removed.
std::vector<std::string> words(const std::string& head) {
    std::vector<std::string> out;
    int angle = 0;
    for (size_t i = 0; i < head.size();) {
        const char c = head[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (head.compare(i, 2, "[[") == 0) {
            // An attribute: [[nodiscard]] and the like.
            const size_t end = head.find("]]", i);
            i = end == std::string::npos ? head.size() : end + 2;
        } else if (ident_char(c)) {
            size_t end = i;
            while (end < head.size() && ident_char(head[end])) ++end;
            if (angle == 0) out.push_back(head.substr(i, end - i));
            i = end;
        } else if (c == ':' && i + 1 < head.size() && head[i + 1] == ':') {
            if (angle == 0) out.emplace_back("::");
            i += 2;
        } else {
            if (c == '<') ++angle;
            else if (c == '>' && angle > 0) --angle;
            else if (angle == 0) out.emplace_back(1, c);
            ++i;
        }
    }
    return out;
}

// The name a declaration at namespace level declares ("" for none of the file's own), and
// whether it is a function's.
std::pair<std::string, bool> declared_name(const std::string& head) {
    std::vector<std::string> w = words(head);
    while (!w.empty() && w.front() == "template") w.erase(w.begin());
    if (w.empty()) return {"", false};
    const std::string& first = w.front();
    if (first == "namespace" || first == "static_assert" || first == "friend") return {"", false};
    if (first == "using") {
        return {w.size() >= 3 && w[2] == "=" ? w[1] : "", false};
    }
    for (size_t k = 0; k < w.size(); ++k) {
        if (w[k] == "struct" || w[k] == "class" || w[k] == "union" || w[k] == "enum") {
            size_t at = k + 1;
            if (at < w.size() && (w[at] == "class" || w[at] == "struct")) ++at;
            return {at < w.size() && ident_char(w[at][0]) ? w[at] : "", false};
        }
    }
    std::string last;
    for (size_t k = 0; k < w.size(); ++k) {
        const std::string& t = w[k];
        if (t == "operator") return {"", false};
        if (t == "(" || t == "=" || t == "{" || t == "[" || t == ";" || t == ":") {
            // A member defined out of its class (Type::name) declares nothing new here, and a
            // name with no type before it is a macro's use (TEST(...), MATCHER_P(...)).
            if (k >= 2 && w[k - 2] == "::") return {"", false};
            if (t == "(" && k == 1) return {"", false};
            return {last, t == "("};
        }
        if (ident_char(t[0])) last = t;
    }
    return {last, false};
}

bool type_hook(const std::string& name) {
    return name == "json_texts" || name == "to_json" || name == "from_json" || name == "PrintTo";
}

// What a file declares in its anonymous namespaces (qualified by the named ones around them),
// and what it declares static outside them.
std::vector<Declared> file_local_names(const std::string& text) {
    const std::string code = code_only(text);
    std::vector<Declared> out;
    // The scopes open at each point: "" for a block, "(anonymous)" or a namespace's name.
    struct Scope {
        bool is_namespace;
        std::string name;
    };
    std::vector<Scope> scopes;
    std::string head;
    size_t head_start = 0;
    int parens = 0;
    auto line_of = [&](size_t pos) {
        int line = 1;
        for (size_t k = 0; k < pos; ++k) line += code[k] == '\n';
        return line;
    };
    auto at_namespace_level = [&] { return scopes.empty() || scopes.back().is_namespace; };
    auto prefix = [&] {
        std::string p;
        bool anonymous = false;
        for (const Scope& s : scopes) {
            if (!s.name.empty()) p += s.name + "::";
            anonymous = anonymous || s.name == "(anonymous)";
        }
        return std::make_pair(p, anonymous);
    };
    // Names of internal linkage: anything in an anonymous namespace, what is static, and a
    // constant (const or constexpr at namespace level).
    auto take = [&](const std::string& statement) {
        const auto [qualifier, anonymous] = prefix();
        const std::vector<std::string> w = words(statement);
        const std::string first = w.empty() ? "" : w.front();
        const auto [name, function] = declared_name(statement);
        const bool internal = anonymous || first == "static" ||
                              ((first == "const" || first == "constexpr") && !function);
        if (!internal || name.empty() || type_hook(name)) return;
        std::string alias_of;
        if (first == "using") {
            // The text itself (words() drops template arguments).
            alias_of = statement.substr(statement.find('=') + 1);
            alias_of.erase(std::remove_if(alias_of.begin(), alias_of.end(),
                                          [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                           alias_of.end());
        }
        out.push_back({qualifier + name, line_of(head_start), alias_of});
    };
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (head.find_first_not_of(" \t\n") == std::string::npos && !std::isspace(static_cast<unsigned char>(c))) {
            head.clear();
            head_start = i;
        }
        if (c == '(') ++parens;
        if (c == ')') --parens;
        if (c == '{' && parens == 0) {
            if (at_namespace_level()) {
                std::vector<std::string> w = words(head);
                if (!w.empty() && w.front() == "namespace") {
                    std::string name;
                    for (size_t k = 1; k < w.size(); ++k) name += w[k];
                    scopes.push_back({true, name.empty() ? "(anonymous)" : name});
                    head.clear();
                    continue;
                }
                if (!w.empty() && w.front() == "extern" && w.size() == 1) {
                    // extern "C" { ... }: its contents stand at the same level.
                    scopes.push_back({true, ""});
                    head.clear();
                    continue;
                }
                take(head);
            }
            scopes.push_back({false, ""});
            head.clear();
            continue;
        }
        if (c == '}' && parens == 0) {
            if (!scopes.empty()) scopes.pop_back();
            head.clear();
            continue;
        }
        if (c == ';' && parens == 0) {
            if (at_namespace_level()) take(head);
            head.clear();
            continue;
        }
        head += c;
    }
    return out;
}

// The name a file's command registration must have: REG_ and the file's, in capitals.
std::string registration_name(const std::string& path) {
    std::string name = "REG_" + std::filesystem::path(path).stem().string();
    for (char& ch : name) ch = ident_char(ch) ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : '_';
    return name;
}

// Each command registration of the file not named after it, with its line.
std::vector<Declared> misnamed_registrations(const std::string& path, const std::string& text) {
    const std::string code = code_only(text);
    static const std::regex registration(R"(\bcommands\s*::\s*Registration\s+(\w+))");
    const std::string wanted = registration_name(path);
    std::vector<Declared> out;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), registration); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == wanted) continue;
        const auto at = static_cast<std::ptrdiff_t>(it->position(0));
        out.push_back({(*it)[1], 1 + static_cast<int>(std::count(code.begin(), code.begin() + at, '\n')), ""});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quarven-batch-names <list> <stamp>\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    std::map<std::string, std::vector<std::string>> batches;
    std::string batch;
    std::string file;
    while (list >> batch >> file) batches[batch].push_back(file);

    int faults = 0;
    for (const auto& [name, files] : batches) {
        // Each name, with the first file and line that declares it.
        std::map<std::string, std::pair<std::string, Declared>> seen;
        for (const std::string& path : files) {
            std::ifstream in(path);
            if (!in) {
                std::cerr << "quarven-batch-names: can't read " << path << "\n";
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            for (const Declared& d : misnamed_registrations(path, text.str())) {
                std::cerr << path << ":" << d.line << ": error: the command registration '" << d.name
                          << "' is named after its file: " << registration_name(path) << "\n";
                ++faults;
            }
            std::map<std::string, Declared> own;
            for (const Declared& d : file_local_names(text.str())) own.emplace(d.name, d);
            for (const auto& [local, d] : own) {
                const auto [it, fresh] = seen.emplace(local, std::make_pair(path, d));
                if (!fresh && !(d.alias_of.size() > 0 && d.alias_of == it->second.second.alias_of)) {
                    std::cerr << path << ":" << d.line << ": error: '" << local << "' is also declared at "
                              << it->second.first << ":" << it->second.second.line
                              << ", and both files compile in one batch (" << name
                              << "), where their file-local names meet: rename one of them\n";
                    ++faults;
                }
            }
        }
    }
    if (faults > 0) return 1;
    std::ofstream(argv[2]) << "";
    return 0;
}
