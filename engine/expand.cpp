// Operator marking and variable expansion. Positions below are 1-based and taken in U,
// the upper-case text without the characters of code 32 or less at its start and end;
// a replacement at V rewrites the text at the same place (U's start offset added).
#include "engine/expand.h"

#include "core/run.h"
#include "engine/run_end.h"
#include "engine/script_store.h"
#include "library/queue.h"
#include "platform/vpc/machine.h"
#include "text/ascii.h"
#include "text/numbers.h"

namespace kvx {

namespace {

constexpr std::string_view kQueueSizeWord = "QUESIZE";
constexpr std::string_view kEnvironmentWord = "ENVIRONMENTSETTINGFOR";
constexpr std::string_view kInstallationDriveWord = "INSTALLATIONDRIVE";
constexpr std::string_view kBootDriveName = "[BOOTDRIVE]";
constexpr std::string_view kInstallationDirectoryName = "[INSTALLATIONDIRECTORY]";
constexpr std::string_view kInstallFromDriveName = "[INSTALLFROMDRIVE]";
constexpr std::string_view kContainsWord = "CONTAINS";

// The codes that give the operator position, in the order they are looked for; the last
// one found wins.
constexpr std::array<char, 7> kPositionCodes = {
    static_cast<char>(OperatorCode::Equal),
    static_cast<char>(OperatorCode::GreaterOrEqual),
    static_cast<char>(OperatorCode::LessOrEqual),
    static_cast<char>(OperatorCode::NotEqual),
    static_cast<char>(OperatorCode::Greater),
    static_cast<char>(OperatorCode::Less),
    kAssignmentCode,
};

// The comparison operators of an IF line and their codes, in marking order.
struct OperatorMark {
    std::string_view text;
    OperatorCode code;
};
constexpr std::array<OperatorMark, 6> kOperatorMarks = {{
    {"<>", OperatorCode::NotEqual},
    {"<=", OperatorCode::LessOrEqual},
    {">=", OperatorCode::GreaterOrEqual},
    {"=", OperatorCode::Equal},
    {"<", OperatorCode::Less},
    {">", OperatorCode::Greater},
}};

bool BeginsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An INCASE case line: "=" n ":" statement.
bool IsCaseLine(std::string_view u) {
    return BeginsWith(u, "=") && u.find(':') != std::string_view::npos;
}

bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// U and where it starts in the text.
struct UpperView {
    std::string u;
    size_t offset = 0;  // characters removed from the start of the text
};

UpperView MakeUpperView(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return {UpperCase(text.substr(begin, end - begin)), begin};
}

// 1-based position of the first occurrence, 0 when there is none.
size_t Position(std::string_view u, std::string_view name) {
    const size_t at = u.find(name);
    return at == std::string_view::npos ? 0 : at + 1;
}

// The first occurrence of a bare special word that does not continue a longer word, so
// that the INSTALLATIONDRIVE inside DETERMINEINSTALLATIONDRIVE is never taken for one.
size_t BareWordPosition(std::string_view u, std::string_view word) {
    for (size_t at = u.find(word); at != std::string_view::npos; at = u.find(word, at + 1)) {
        if (at == 0 || !IsWordCharacter(u[at - 1])) return at + 1;
    }
    return 0;
}

class Expander {
  public:
    Expander(Variables& vars, const ExpansionSources& sources, std::string& text, int flag)
        : vars_(vars), sources_(sources), text_(text), flag_(flag) {}

    std::optional<std::string_view> Expand() {
        view_ = MakeUpperView(text_);
        ComputePositions();
        for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
            bool replaced = false;
            if (auto error = Pass(replaced)) return error;
            if (!replaced) break;
            view_ = MakeUpperView(text_);
        }
        ReduceDoubledBackslashes(text_);
        return std::nullopt;
    }

  private:
    void ComputePositions() {
        for (char code : kPositionCodes) {
            // Looked for in the whole text: a code at its very end is a character of code 32
            // or less, which U leaves out.
            const size_t at = text_.find(code);
            if (at != std::string::npos) {
                p_ = static_cast<long>(at) - static_cast<long>(view_.offset) + 1;
                has_p_ = true;
            }
        }
        const std::string& u = view_.u;
        const size_t blank = u.find(' ');
        if (blank != std::string::npos) {
            const size_t word2 = u.find_first_not_of(' ', blank);
            q_ = word2 == std::string::npos ? 0 : word2 + 1;
        }
        subject_ = q_;
        if (IsCaseLine(u)) {
            case_line_ = true;
            const size_t start = u.find_first_not_of(' ', u.find(':') + 1);
            if (start != std::string::npos) {
                s_ = start + 1;
                const size_t next_blank = u.find(' ', start);
                const size_t word2 = next_blank == std::string::npos
                                         ? std::string::npos
                                         : u.find_first_not_of(' ', next_blank);
                subject_ = word2 == std::string::npos ? 0 : word2 + 1;
            } else {
                subject_ = 0;
            }
        }
        if (IsIfLine()) {
            if (size_t at = Position(view_.u, kContainsWord)) {
                p_ = static_cast<long>(at);
                has_p_ = true;
            }
        }
    }

    // The statement: U, or in a case line the part after its first ":".
    std::string_view Statement() const {
        if (!case_line_) return view_.u;
        if (s_ == 0 || s_ > view_.u.size()) return {};
        return std::string_view(view_.u).substr(s_ - 1);
    }

    // The protection rule: a reference at v is left as written when it is the subject of
    // a condition, the target at the start of an assignment (or of any text holding an
    // operator code), or the first word of the statement in an INCASE case line (the
    // target of an assignment there).
    bool Protected(size_t v) const {
        if (v == subject_ && BeginsWith(Statement(), "IF")) return true;
        if (v == 1 && has_p_) return true;
        if (case_line_ && v == s_) return true;
        return false;
    }

    // The subject of a condition, or the target of an assignment in a case line: the
    // installation directory and source drive names stay there.
    bool SpecialNameProtected(size_t v) const {
        if (IsIfLine() && v == subject_) return true;
        return case_line_ && v == s_ && has_p_;
    }

    bool AfterOperator(size_t v) const { return !has_p_ || static_cast<long>(v) > p_; }

    bool IsIfLine() const { return BeginsWith(Statement(), "IF "); }

    bool InLaterWord(size_t v) const { return q_ != 0 && v >= q_; }

    // Deletes length characters at v (a position in U) and inserts value there.
    void Replace(size_t v, size_t length, std::string_view value) {
        const size_t at = view_.offset + v - 1;
        text_.replace(at, length, value);
        if (text_.size() > kMaxExpandedChars) text_.resize(kMaxExpandedChars);
    }

    // One pass: the first reference that may be replaced is replaced.
    std::optional<std::string_view> Pass(bool& replaced) {
        const std::string& u = view_.u;
        const bool everywhere = vars_.expand_everywhere;

        if (size_t v = Position(u, kBootDriveName)) {
            const char letter = BootDriveLetter(vars_);
            const bool blank = letter == '\0' || letter == ' ';
            if ((!Protected(v) && !blank) || everywhere) {
                Replace(v, kBootDriveName.size(), blank ? "" : std::string(1, letter));
                return Done(replaced);
            }
        }
        if (size_t v = BareWordPosition(u, kQueueSizeWord); v != 0 && AfterOperator(v)) {
            Replace(v, kQueueSizeWord.size(),
                    sources_.queue_size ? sources_.queue_size() : std::string("0"));
            return Done(replaced);
        }
        if (size_t v = BareWordPosition(u, kEnvironmentWord); v != 0 && AfterOperator(v)) {
            const size_t name_at = v + kEnvironmentWord.size();  // 0-based: after the blank
            const std::string name = name_at < u.size() ? u.substr(name_at) : std::string();
            std::string value;
            if (sources_.environment) value = sources_.environment(name).value_or("");
            Replace(v, text_.size() - (view_.offset + v - 1), value);
            return Done(replaced);
        }
        if (size_t v = BareWordPosition(u, kInstallationDriveWord);
            v != 0 && (InLaterWord(v) || flag_ != 0 || everywhere)) {
            if (vars_.installation_drive == kUndefinedInstallationDrive) {
                if (flag_ == 1) return kUndefinedInstallationDriveError;
            } else {
                if (!vars_.installation_directory.empty()) {
                    vars_.installation_drive = UpperAscii(vars_.installation_directory.front());
                }
                Replace(v, kInstallationDriveWord.size(), std::string(1, vars_.installation_drive));
                return Done(replaced);
            }
        }
        if (size_t v = Position(u, kInstallationDirectoryName)) {
            const std::string& dir = vars_.installation_directory;
            const bool blank = dir.find_first_not_of(' ') == std::string::npos;
            const bool considered = everywhere || (!SpecialNameProtected(v) &&
                                                   ((InLaterWord(v) && !blank) || flag_ != 0));
            if (considered) {
                if (dir.empty()) {
                    if (flag_ == 1) return kUndefinedInstallationDirectoryError;
                } else {
                    Replace(v, kInstallationDirectoryName.size(), dir);
                    return Done(replaced);
                }
            }
        }
        if (size_t v = Position(u, kInstallFromDriveName)) {
            const bool considered =
                everywhere || (!SpecialNameProtected(v) && (InLaterWord(v) || flag_ != 0));
            if (considered) {
                if (vars_.install_from_drive == kUndefinedSourceDrive) {
                    return kUndefinedInstallationDriveError;
                }
                Replace(v, kInstallFromDriveName.size(), std::string(1, vars_.install_from_drive));
                return Done(replaced);
            }
        }
        const std::string_view statement = Statement();
        const bool is_string_increment =
            BeginsWith(statement, "INCREMENTSTRING") || BeginsWith(statement, "DECREMENTSTRING");
        if (!is_string_increment) {
            const auto names = StringVariableNames();
            for (size_t i = 0; i < names.size(); ++i) {
                if (TryProtected(names[i], StringValue(vars_, static_cast<int>(i) + 1))) {
                    return Done(replaced);
                }
            }
        }
        {
            const auto names = DirectoryVariableNames();
            for (size_t i = 0; i < names.size(); ++i) {
                if (TryProtected(names[i], DirectoryValue(vars_, static_cast<int>(i) + 1))) {
                    return Done(replaced);
                }
            }
        }
        const bool is_number_increment =
            BeginsWith(statement, "INCREMENTNUMBER") || BeginsWith(statement, "DECREMENTNUMBER");
        if (everywhere || !is_number_increment) {
            const auto names = NumberVariableNames();
            for (size_t i = 0; i < names.size(); ++i) {
                if (size_t v = Position(u, names[i]); v != 0 && AfterOperator(v)) {
                    Replace(v, names[i].size(), NumberValue(vars_, static_cast<int>(i) + 1));
                    return Done(replaced);
                }
            }
        }
        {
            const auto names = YesNoVariableNames();
            for (size_t i = 0; i < names.size(); ++i) {
                const char value = YesNoValue(vars_, static_cast<int>(i) + 1);
                if (TryProtected(names[i], std::string_view(&value, 1))) return Done(replaced);
            }
        }
        return std::nullopt;
    }

    // A variable under the protection rule; true when its first occurrence was replaced.
    bool TryProtected(std::string_view name, std::string_view value) {
        const size_t v = Position(view_.u, name);
        if (v == 0) return false;
        if (Protected(v) && !vars_.expand_everywhere) return false;
        Replace(v, name.size(), value);
        return true;
    }

    static std::optional<std::string_view> Done(bool& replaced) {
        replaced = true;
        return std::nullopt;
    }

    Variables& vars_;
    const ExpansionSources& sources_;
    std::string& text_;
    int flag_ = 0;
    UpperView view_;
    long p_ = 0;  // operator position, in U's positions (0 or less: before U starts)
    bool has_p_ = false;
    size_t q_ = 0;  // start of word 2
    bool case_line_ = false;
    size_t s_ = 0;        // case line: start of its statement (0: none)
    size_t subject_ = 0;  // start of the statement's word 2
};

}  // namespace

void MarkOperators(std::string& text) {
    // In an INCASE case line ("=" n ":" statement) the statement is marked as a line of
    // its own, so that an IF there gets its operator codes.
    size_t start = 0;
    if (IsCaseLine(UpperCase(text))) {
        start = text.find_first_not_of(' ', text.find(':') + 1);
        if (start == std::string::npos) return;
    }
    std::string statement = text.substr(start);
    const bool is_if = BeginsWith(UpperCase(statement), "IF ");
    // A text that already holds a code of its kind is marked: marking it again would turn
    // a later ":=" or operator of the value itself (or one that expansion brought in)
    // into a code.
    if (!is_if) {
        if (statement.find(kAssignmentCode) != std::string::npos) return;
        const size_t at = statement.find(":=");
        if (at != std::string::npos) statement.replace(at, 2, 1, kAssignmentCode);
    } else {
        for (const OperatorMark& mark : kOperatorMarks) {
            if (statement.find(static_cast<char>(mark.code)) != std::string::npos) return;
        }
        for (const OperatorMark& mark : kOperatorMarks) {
            const size_t at = statement.find(mark.text);
            if (at != std::string::npos) {
                statement.replace(at, mark.text.size(), 1, static_cast<char>(mark.code));
            }
        }
    }
    text.replace(start, std::string::npos, statement);
}

std::optional<std::string_view> ExpandVariables(Variables& vars, const ExpansionSources& sources,
                                                std::string& text, int flag, bool mark) {
    if (mark) MarkOperators(text);
    if (text.empty() || BeginsWith(UpperCase(text), "DIALOG ")) return std::nullopt;
    return Expander(vars, sources, text, flag).Expand();
}

std::string QueueSizeWordValue(Run& run) {
    return GroupThousands(QueueSizeTotal(run));
}

ExpansionSources RunExpansionSources(Run& run) {
    ExpansionSources sources;
    const vpc::VirtualPc* pc = &run.pc;
    sources.environment = [pc](std::string_view name) { return vpc::EnvironmentString(*pc, name); };
    Run* owner = &run;
    sources.queue_size = [owner] { return QueueSizeWordValue(*owner); };
    return sources;
}

void ExpandText(Run& run, std::string& text, int flag, bool mark) {
    if (auto error = ExpandVariables(run.vars, RunExpansionSources(run), text, flag, mark)) {
        ScriptError(run, *error);
    }
}

void HandDownEngineHooks(Run& run) {
    run.engine.expand_text = [](Run& r, std::string& text) { ExpandText(r, text, 0, false); };
}

}  // namespace kvx
