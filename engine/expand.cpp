// Operator marking and variable expansion. Positions below are 1-based and taken in U,
// the upper-case text without the characters of code 32 or less at its start and end;
// a replacement at V rewrites the text at the same place (U's start offset added).
#include "engine/expand.h"

#include "core/run.h"
#include "core/run_end.h"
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

// The expansion of one text: the positions the protection rules need are taken once, from
// the text as it came in, then passes replace one reference each until none is left.
// Positions are 1-based positions in U (see the top of the file).
class Expander {
  public:
    Expander(Variables& vars, const ExpansionSources& sources, std::string& text, int flag)
        : vars_(vars), sources_(sources), text_(text), flag_(flag) {}

    std::optional<std::string_view> Expand() {
        upper_ = MakeUpperView(text_);
        ComputePositions();
        for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
            const StepResult result = Pass();
            if (result.error) return result.error;
            if (!result.replaced) break;
            upper_ = MakeUpperView(text_);
        }
        ReduceDoubledBackslashes(text_);
        return std::nullopt;
    }

  private:
    // What a step of a pass did: nothing (the next step looks), replaced a reference (the
    // pass ends), or raised a script error (the expansion ends with it).
    struct StepResult {
        bool replaced = false;
        std::optional<std::string_view> error;
    };
    static StepResult NotHere() { return StepResult{}; }
    static StepResult Replaced() { return StepResult{true, std::nullopt}; }
    static StepResult Failed(std::string_view error) { return StepResult{false, error}; }
    using Step = StepResult (Expander::*)();

    void ComputePositions() {
        for (char code : kPositionCodes) {
            // Looked for in the whole text: a code at its very end is a character of code 32
            // or less, which U leaves out.
            const size_t at = text_.find(code);
            if (at != std::string::npos) {
                operator_pos_ = static_cast<long>(at) - static_cast<long>(upper_.offset) + 1;
                has_operator_ = true;
            }
        }
        const std::string& upper = upper_.u;
        const size_t blank = upper.find(' ');
        if (blank != std::string::npos) {
            const size_t word2 = upper.find_first_not_of(' ', blank);
            word2_pos_ = word2 == std::string::npos ? 0 : word2 + 1;
        }
        subject_pos_ = word2_pos_;
        if (IsCaseLine(upper)) {
            is_case_line_ = true;
            const size_t start = upper.find_first_not_of(' ', upper.find(':') + 1);
            if (start != std::string::npos) {
                case_statement_pos_ = start + 1;
                const size_t next_blank = upper.find(' ', start);
                const size_t word2 = next_blank == std::string::npos
                                         ? std::string::npos
                                         : upper.find_first_not_of(' ', next_blank);
                subject_pos_ = word2 == std::string::npos ? 0 : word2 + 1;
            } else {
                subject_pos_ = 0;
            }
        }
        if (IsIfLine()) {
            if (size_t at = Position(upper_.u, kContainsWord)) {
                operator_pos_ = static_cast<long>(at);
                has_operator_ = true;
            }
        }
    }

    // The statement: U, or in a case line the part after its first ":".
    std::string_view Statement() const {
        if (!is_case_line_) return upper_.u;
        if (case_statement_pos_ == 0 || case_statement_pos_ > upper_.u.size()) return {};
        return std::string_view(upper_.u).substr(case_statement_pos_ - 1);
    }

    // The protection rule: a reference at a position is left as written when it is the
    // subject of a condition, the target at the start of an assignment (or of any text
    // holding an operator code), or the first word of the statement in an INCASE case line
    // (the target of an assignment there).
    bool Protected(size_t at) const {
        if (at == subject_pos_ && BeginsWith(Statement(), "IF")) return true;
        if (at == 1 && has_operator_) return true;
        if (is_case_line_ && at == case_statement_pos_) return true;
        return false;
    }

    // The subject of a condition, or the target of an assignment in a case line: the
    // installation directory and source drive names stay there.
    bool SpecialNameProtected(size_t at) const {
        if (IsIfLine() && at == subject_pos_) return true;
        return is_case_line_ && at == case_statement_pos_ && has_operator_;
    }

    bool AfterOperator(size_t at) const {
        return !has_operator_ || static_cast<long>(at) > operator_pos_;
    }

    bool IsIfLine() const { return BeginsWith(Statement(), "IF "); }

    bool InLaterWord(size_t at) const { return word2_pos_ != 0 && at >= word2_pos_; }

    // Deletes length characters at a position in U and inserts value there.
    void Replace(size_t at, size_t length, std::string_view value) {
        const size_t text_at = upper_.offset + at - 1;
        text_.replace(text_at, length, value);
        if (text_.size() > kMaxExpandedChars) text_.resize(kMaxExpandedChars);
    }

    // One pass: the steps look in this order, and the first that replaces a reference or
    // raises an error ends the pass.
    StepResult Pass() {
        for (const Step step :
             {&Expander::ReplaceBootDrive, &Expander::ReplaceQueueSize,
              &Expander::ReplaceEnvironmentSetting, &Expander::ReplaceInstallationDrive,
              &Expander::ReplaceInstallationDirectory, &Expander::ReplaceInstallFromDrive,
              &Expander::ReplaceStringVariable, &Expander::ReplaceDirectoryVariable,
              &Expander::ReplaceNumberVariable, &Expander::ReplaceYesNoVariable}) {
            const StepResult result = (this->*step)();
            if (result.replaced || result.error) return result;
        }
        return NotHere();
    }

    // [BOOTDRIVE] outside the protected places once the boot drive is known; anywhere when
    // expanding everywhere, where an unknown drive becomes nothing.
    StepResult ReplaceBootDrive() {
        const size_t at = Position(upper_.u, kBootDriveName);
        if (at == 0) return NotHere();
        const char letter = BootDriveLetter(vars_);
        const bool blank = letter == '\0' || letter == ' ';
        if (!((!Protected(at) && !blank) || vars_.expand_everywhere)) return NotHere();
        Replace(at, kBootDriveName.size(), blank ? "" : std::string(1, letter));
        return Replaced();
    }

    // QUESIZE after the operator.
    StepResult ReplaceQueueSize() {
        const size_t at = BareWordPosition(upper_.u, kQueueSizeWord);
        if (at == 0 || !AfterOperator(at)) return NotHere();
        Replace(at, kQueueSizeWord.size(),
                sources_.queue_size ? sources_.queue_size() : std::string("0"));
        return Replaced();
    }

    // ENVIRONMENTSETTINGFOR name after the operator: the word and the rest of the text
    // become the setting's value.
    StepResult ReplaceEnvironmentSetting() {
        const std::string& upper = upper_.u;
        const size_t at = BareWordPosition(upper, kEnvironmentWord);
        if (at == 0 || !AfterOperator(at)) return NotHere();
        const size_t name_at = at + kEnvironmentWord.size();  // 0-based: after the blank
        const std::string name = name_at < upper.size() ? upper.substr(name_at) : std::string();
        std::string value;
        if (sources_.environment) value = sources_.environment(name).value_or("");
        Replace(at, text_.size() - (upper_.offset + at - 1), value);
        return Replaced();
    }

    // INSTALLATIONDRIVE in a later word (or anywhere with a flag); the drive is taken from
    // the installation directory when one is set.
    StepResult ReplaceInstallationDrive() {
        const size_t at = BareWordPosition(upper_.u, kInstallationDriveWord);
        if (at == 0 || !(InLaterWord(at) || flag_ != 0 || vars_.expand_everywhere))
            return NotHere();
        if (vars_.installation_drive == kUndefinedInstallationDrive)
            return flag_ == 1 ? Failed(kUndefinedInstallationDriveError) : NotHere();
        if (!vars_.installation_directory.empty())
            vars_.installation_drive = UpperAscii(vars_.installation_directory.front());
        Replace(at, kInstallationDriveWord.size(), std::string(1, vars_.installation_drive));
        return Replaced();
    }

    // [INSTALLATIONDIRECTORY] outside the protected places, in a later word when it is set
    // (or anywhere with a flag).
    StepResult ReplaceInstallationDirectory() {
        const size_t at = Position(upper_.u, kInstallationDirectoryName);
        if (at == 0) return NotHere();
        const std::string& dir = vars_.installation_directory;
        const bool blank = dir.find_first_not_of(' ') == std::string::npos;
        const bool considered =
            vars_.expand_everywhere ||
            (!SpecialNameProtected(at) && ((InLaterWord(at) && !blank) || flag_ != 0));
        if (!considered) return NotHere();
        if (dir.empty())
            return flag_ == 1 ? Failed(kUndefinedInstallationDirectoryError) : NotHere();
        Replace(at, kInstallationDirectoryName.size(), dir);
        return Replaced();
    }

    // [INSTALLFROMDRIVE] outside the protected places, in a later word (or anywhere with a
    // flag); an undefined source drive is an error whatever the flag.
    StepResult ReplaceInstallFromDrive() {
        const size_t at = Position(upper_.u, kInstallFromDriveName);
        if (at == 0) return NotHere();
        const bool considered = vars_.expand_everywhere ||
                                (!SpecialNameProtected(at) && (InLaterWord(at) || flag_ != 0));
        if (!considered) return NotHere();
        if (vars_.install_from_drive == kUndefinedSourceDrive)
            return Failed(kUndefinedInstallationDriveError);
        Replace(at, kInstallFromDriveName.size(), std::string(1, vars_.install_from_drive));
        return Replaced();
    }

    // The first string variable under the protection rule; INCREMENTSTRING and
    // DECREMENTSTRING keep theirs.
    StepResult ReplaceStringVariable() {
        const std::string_view statement = Statement();
        if (BeginsWith(statement, "INCREMENTSTRING") || BeginsWith(statement, "DECREMENTSTRING"))
            return NotHere();
        const auto names = StringVariableNames();
        for (size_t i = 0; i < names.size(); ++i) {
            if (TryProtected(names[i], StringValue(vars_, static_cast<int>(i) + 1)))
                return Replaced();
        }
        return NotHere();
    }

    // The first directory variable under the protection rule.
    StepResult ReplaceDirectoryVariable() {
        const auto names = DirectoryVariableNames();
        for (size_t i = 0; i < names.size(); ++i) {
            if (TryProtected(names[i], DirectoryValue(vars_, static_cast<int>(i) + 1)))
                return Replaced();
        }
        return NotHere();
    }

    // The first number variable after the operator; INCREMENTNUMBER and DECREMENTNUMBER
    // keep theirs unless expanding everywhere.
    StepResult ReplaceNumberVariable() {
        const std::string_view statement = Statement();
        const bool is_number_increment =
            BeginsWith(statement, "INCREMENTNUMBER") || BeginsWith(statement, "DECREMENTNUMBER");
        if (is_number_increment && !vars_.expand_everywhere) return NotHere();
        const auto names = NumberVariableNames();
        for (size_t i = 0; i < names.size(); ++i) {
            if (size_t at = Position(upper_.u, names[i]); at != 0 && AfterOperator(at)) {
                Replace(at, names[i].size(), NumberValue(vars_, static_cast<int>(i) + 1));
                return Replaced();
            }
        }
        return NotHere();
    }

    // The first yes/no variable under the protection rule.
    StepResult ReplaceYesNoVariable() {
        const auto names = YesNoVariableNames();
        for (size_t i = 0; i < names.size(); ++i) {
            const char value = YesNoValue(vars_, static_cast<int>(i) + 1);
            if (TryProtected(names[i], std::string_view(&value, 1))) return Replaced();
        }
        return NotHere();
    }

    // A variable under the protection rule; true when its first occurrence was replaced.
    bool TryProtected(std::string_view name, std::string_view value) {
        const size_t at = Position(upper_.u, name);
        if (at == 0) return false;
        if (Protected(at) && !vars_.expand_everywhere) return false;
        Replace(at, name.size(), value);
        return true;
    }

    Variables& vars_;                  // the variables read, and the installation drive set
    const ExpansionSources& sources_;  // the environment and queue size
    std::string& text_;                // the text being expanded, in place
    // Not 0: INSTALLATIONDRIVE and the installation directory and source drive names count
    // in any word, not only in later ones; 1: an undefined installation drive or directory
    // is also an error instead of being left as written.
    int flag_ = 0;
    UpperView upper_;  // U of the text as it stands, made again after each replacement
    // Taken once, from the text as it came in:
    long operator_pos_ = 0;          // the operator (0 or less: before U starts)
    bool has_operator_ = false;      // an operator code or, on an IF line, CONTAINS
    size_t word2_pos_ = 0;           // the start of U's word 2 (0: none)
    bool is_case_line_ = false;      // an INCASE case line: "=" n ":" statement
    size_t case_statement_pos_ = 0;  // case line: the start of its statement (0: none)
    size_t subject_pos_ = 0;         // the start of the statement's word 2 (0: none)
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
