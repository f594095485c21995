// The terminal backend on ncursesw. The grid is drawn cell by cell in Unicode with the PC
// colours; keys are decoded into PC codes. The terminal is given back by the destructor
// and, for SIGINT, SIGQUIT, SIGTERM and SIGHUP, by a handler that uses only
// async-signal-safe calls.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "ui/kit/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ui/kit/cells.h"
#include "ui/kit/term_keys.h"

namespace kvx::kit {

namespace {

// How long a lone Esc waits for the rest of an escape sequence.
constexpr int kEscDelayMs = 25;
// Longest key sequence after Esc that is read before giving up on it.
constexpr int kMaxSequenceLength = 8;
// ncurses numbers Ctrl-F1..Ctrl-F12 as F25..F36; Ctrl-F4 asks for the next medium.
constexpr int kMediaHotkey = KEY_F(28);
// PC colour number -> curses colour number (PC: blue is 1, red 4; curses: red 1, blue 4).
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// How long a notice beside the screen stays.
constexpr int kNoticeMs = 2000;
// Signals that end the program and so must give the terminal back first (Ctrl-C and
// Ctrl-\ reach the program as SIGINT and SIGQUIT).
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// State the signal handler reads; set up before the handlers are installed.
struct SignalRestore {
    struct termios original {};
    bool have_original = false;
    char leave[128] = {};  // leave the alternate screen, show the cursor, plain colours
    size_t leave_length = 0;
    struct sigaction previous[std::size(kSignals)] = {};
};
SignalRestore g_restore;
volatile sig_atomic_t g_terminal_active = 0;
bool g_backend_exists = false;  // one terminal backend at a time

// Gives the terminal back with async-signal-safe calls only.
void LeaveTerminalNow() {
    if (!g_terminal_active) return;
    if (g_restore.leave_length > 0) {
        ssize_t ignored = write(STDOUT_FILENO, g_restore.leave, g_restore.leave_length);
        (void)ignored;
    }
    if (g_restore.have_original) tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.original);
    g_terminal_active = 0;
}

void RestoreFromSignal(int sig) {
    LeaveTerminalNow();
    signal(sig, SIG_DFL);
    raise(sig);
}

// An exception nobody catches ends the program without unwinding; give the terminal
// back first.
std::terminate_handler g_previous_terminate = nullptr;
[[noreturn]] void RestoreOnTerminate() {
    LeaveTerminalNow();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void AppendCap(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    if (cap == nullptr || cap == reinterpret_cast<char*>(-1)) return;
    const size_t len = std::strlen(cap);
    if (g_restore.leave_length + len >= sizeof(g_restore.leave)) return;
    std::memcpy(g_restore.leave + g_restore.leave_length, cap, len);
    g_restore.leave_length += len;
}

class TerminalBackend final : public Backend {
  public:
    TerminalBackend() {
        // Cells are drawn as Unicode, so the locale must be a UTF-8 one.
        if (std::setlocale(LC_ALL, "") == nullptr ||
            std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
            std::setlocale(LC_ALL, "C.UTF-8");
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            throw TerminalError("standard input and output must be a terminal (or use --headless)");
        g_restore.have_original = tcgetattr(STDIN_FILENO, &g_restore.original) == 0;
        screen_ = newterm(nullptr, stdout, stdin);
        if (screen_ == nullptr) throw TerminalError("cannot use this terminal (check TERM)");
        cbreak();
        noecho();
        nonl();
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        intrflush(stdscr, FALSE);
        set_escdelay(kEscDelayMs);
        // Let Ctrl-S and Ctrl-Q through as keys instead of flow control.
        struct termios t {};
        if (tcgetattr(STDIN_FILENO, &t) == 0) {
            t.c_iflag &= ~static_cast<tcflag_t>(IXON);
            tcsetattr(STDIN_FILENO, TCSANOW, &t);
            def_prog_mode();
        }
        if (has_colors()) {
            start_color();
            colours16_ = COLORS >= 16;
        }
        g_restore.leave_length = 0;
        AppendCap("rmcup");
        AppendCap("cnorm");
        AppendCap("sgr0");
        struct sigaction sa {};
        sa.sa_handler = RestoreFromSignal;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &sa, &g_restore.previous[i]);
        g_previous_terminate = std::set_terminate(RestoreOnTerminate);
        g_terminal_active = 1;
        g_backend_exists = true;
        start_ = std::chrono::steady_clock::now();
        // A terminal too small from the start is treated as one made small later: the
        // message at once, keys not acted on, and the run goes on once it is enlarged.
        Draw();
    }

    ~TerminalBackend() override {
        g_terminal_active = 0;
        g_backend_exists = false;
        curs_set(1);
        endwin();
        delscreen(screen_);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &g_restore.previous[i], nullptr);
        std::set_terminate(g_previous_terminate);
    }

    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    void Present(const Grid& grid, const CursorState& cursor, bool blink) override {
        last_ = Shown{grid, cursor, blink};
        Draw();
    }

    // A notice beside the screen where the terminal has room (the line below or above
    // it), else over the screen's last line, which is drawn again when the notice goes.
    void ShowNotice(std::string_view text) override {
        notice_ = std::string(text);
        notice_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNoticeMs);
        Draw();
    }

    KeyCode ReadKey() override {
        while (queue_.empty()) {
            ReadInput(true);
            ExpireNotice();
        }
        const KeyCode key = queue_.front();
        queue_.pop_front();
        return key;
    }

    bool KeyWaiting() override {
        while (ReadInput(false)) {
        }
        ExpireNotice();
        return !queue_.empty();
    }

    void Delay(uint32_t delay_ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    }

    uint64_t NowMs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start_)
                                         .count());
    }

    void Bell() override { beep(); }
    void Finish(const Grid&) override {}
    void SetMediaCallback(MediaCallback callback) override { media_ = std::move(callback); }
    void RunOutside(const std::function<void(bool terminal)>& run) override {
        def_prog_mode();
        endwin();
        g_terminal_active = 0;
        run(true);
        g_terminal_active = 1;
        reset_prog_mode();
        shown_.reset();  // the next Present draws everything again
        refresh();
    }

  private:
    struct Shown {
        Grid grid;
        CursorState cursor;
        bool blink = true;
    };

    static bool TooSmall() { return LINES < kScreenRows || COLS < kScreenCols; }

    // Draws the last presented screen: centred in a larger terminal, a message in one too
    // small (keys are not acted on until it is large enough again), also before anything
    // was presented.
    void Draw() {
        if (TooSmall()) {
            erase();
            const std::string size = std::to_string(COLS) + " x " + std::to_string(LINES);
            mvaddnstr(0, 0, ("The terminal is " + size + "; korvanex needs 80 x 25.").c_str(),
                      COLS);
            if (LINES > 1) {
                mvaddnstr(1, 0, "Enlarge it to go on: keys are not acted on until then.", COLS);
            }
            refresh();
            shown_.reset();
            return;
        }
        if (!last_) return;
        const Grid& grid = last_->grid;
        const int top = (LINES - kScreenRows) / 2;
        const int left = (COLS - kScreenCols) / 2;
        const bool moved = top != top_ || left != left_;
        top_ = top;
        left_ = left;
        const bool full = !shown_ || last_->blink != blink_shown_ || moved;
        if (full) erase();  // after a resize, nothing of the old picture may stay
        for (int row = 1; row <= kScreenRows; ++row) {
            for (int col = 1; col <= kScreenCols; ++col) {
                const Cell& c = CellAt(grid, col, row);
                if (!full && CellAt(*shown_, col, row) == c) continue;
                DrawCell(row, col, c, last_->blink);
            }
        }
        shown_ = grid;
        blink_shown_ = last_->blink;
        DrawNotice();
        const CursorState& cursor = last_->cursor;
        if (cursor.visible && OnScreen(cursor.col, cursor.row)) {
            curs_set(cursor.shape == CursorShape::Block ? 2 : 1);
            move(top_ + cursor.row - 1, left_ + cursor.col - 1);
        } else {
            curs_set(0);
        }
        refresh();
    }

    // The line the notice takes: below the screen, above it, or the screen's last row.
    int NoticeLine() const {
        if (top_ + kScreenRows < LINES) return top_ + kScreenRows;
        if (top_ > 0) return top_ - 1;
        return top_ + kScreenRows - 1;
    }

    void DrawNotice() {
        if (!notice_) return;
        const int line = NoticeLine();
        const bool over_screen = line == top_ + kScreenRows - 1;
        if (!over_screen) {
            move(line, 0);
            clrtoeol();
        }
        attr_set(A_REVERSE, 0, nullptr);
        mvaddnstr(line, left_, (" " + *notice_ + " ").c_str(), kScreenCols);
        attr_set(A_NORMAL, 0, nullptr);
        // The cells under the notice are no longer what shown_ says.
        if (over_screen) shown_.reset();
    }

    void ExpireNotice() {
        if (!notice_ || std::chrono::steady_clock::now() < notice_until_) return;
        const int line = NoticeLine();
        notice_.reset();
        if (line != top_ + kScreenRows - 1) {
            move(line, 0);
            clrtoeol();
        }
        shown_.reset();
        Draw();
    }

    // Milliseconds until the notice goes; -1 without one.
    int NoticeWaitMs() const {
        if (!notice_) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              notice_until_ - std::chrono::steady_clock::now())
                              .count();
        return left < 0 ? 0 : static_cast<int>(left);
    }

    short PairFor(int fg, int bg) {
        const int key = fg * 16 + bg;
        auto it = pairs_.find(key);
        if (it != pairs_.end()) return it->second;
        short pair = 0;
        if (next_pair_ < COLOR_PAIRS) {
            pair = static_cast<short>(next_pair_++);
            const short cf = colours16_ ? static_cast<short>(kPcToCurses[fg & 7] + (fg & 8))
                                        : kPcToCurses[fg & 7];
            const short cb = colours16_ ? static_cast<short>(kPcToCurses[bg & 7] + (bg & 8))
                                        : kPcToCurses[bg & 7];
            init_pair(pair, cf, cb);
        }
        pairs_[key] = pair;
        return pair;
    }

    void DrawCell(int row, int col, const Cell& c, bool blink) {
        int fg = c.attr & 0x0F;
        int bg = (c.attr >> 4) & 0x0F;
        attr_t attrs = A_NORMAL;
        if (blink && (bg & 8)) {
            attrs |= A_BLINK;
            bg &= 7;
        }
        if (!colours16_) {
            if (fg & 8) attrs |= A_BOLD;
            fg &= 7;
            bg &= 7;
        }
        const short pair = has_colors() ? PairFor(fg, bg) : 0;
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), L'\0'};
        cchar_t cc{};
        setcchar(&cc, text, attrs, pair, nullptr);
        mvadd_wch(top_ + row - 1, left_ + col - 1, &cc);  // the last cell may report ERR
    }

    // Reads one input event (waiting when asked, but no longer than a notice stays) into
    // the queue; false when none came. While the terminal is too small, keys are read and
    // dropped.
    bool ReadInput(bool wait) {
        const size_t queued = queue_.size();
        const bool read = ReadOneInput(wait);
        if (TooSmall()) queue_.resize(queued);
        return read;
    }

    bool ReadOneInput(bool wait) {
        timeout(wait ? NoticeWaitMs() : 0);
        wint_t ch = 0;
        const int kind = get_wch(&ch);
        if (kind == ERR) return false;
        if (kind == KEY_CODE_YES) {
            DecodeFunctionKey(static_cast<int>(ch));
            return true;
        }
        switch (ch) {
            case L'\r':
            case L'\n':
                queue_.push_back(kKeyEnter);
                return true;
            case kKeyEsc:
                ReadEscapeSequence();
                return true;
            case 0x7F:
                queue_.push_back(kKeyBackspace);
                return true;
            default:
                break;
        }
        if (ch < 0x20) {
            queue_.push_back(static_cast<KeyCode>(ch));
            return true;
        }
        const int cp437 = UnicodeToCp437(static_cast<char32_t>(ch));
        if (cp437 > 0) queue_.push_back(static_cast<KeyCode>(cp437));
        return true;
    }

    // An Esc followed at once by "[" or "O" starts a key sequence the terminal database did
    // not know; the common ones are decoded, the rest dropped, so that they never read as
    // Esc. A lone Esc is the Esc key.
    void ReadEscapeSequence() {
        timeout(0);
        wint_t next = 0;
        int kind = get_wch(&next);
        if (kind == ERR) {
            queue_.push_back(kKeyEsc);
            return;
        }
        if (kind == KEY_CODE_YES || (next != L'[' && next != L'O')) {
            queue_.push_back(kKeyEsc);
            if (kind == KEY_CODE_YES)
                DecodeFunctionKey(static_cast<int>(next));
            else
                unget_wch(static_cast<wchar_t>(next));
            return;
        }
        std::string seq(1, static_cast<char>(next));
        for (int i = 0; i < kMaxSequenceLength; ++i) {
            wint_t c = 0;
            kind = get_wch(&c);
            if (kind != OK) break;
            seq += static_cast<char>(c);
            if (c >= 0x40 && c <= 0x7E && !(i == 0 && c == L'[')) break;
        }
        const EscapeSequenceKey key = DecodeEscapeSequence(seq);
        if (key.media_hotkey) RequestNextMedium();
        if (key.key != kNoKey) queue_.push_back(key.key);
    }

    void DecodeFunctionKey(int code) {
        if (code >= KEY_F(1) && code <= KEY_F(12)) {
            queue_.push_back(ExtendedKey(FunctionKeyScan(code - KEY_F(0))));
            return;
        }
        switch (code) {
            case KEY_UP:
                queue_.push_back(kKeyUp);
                return;
            case KEY_DOWN:
                queue_.push_back(kKeyDown);
                return;
            case KEY_LEFT:
                queue_.push_back(kKeyLeft);
                return;
            case KEY_RIGHT:
                queue_.push_back(kKeyRight);
                return;
            case KEY_HOME:
                queue_.push_back(kKeyHome);
                return;
            case KEY_END:
                queue_.push_back(kKeyEnd);
                return;
            case KEY_PPAGE:
                queue_.push_back(kKeyPgUp);
                return;
            case KEY_NPAGE:
                queue_.push_back(kKeyPgDn);
                return;
            case KEY_IC:
                queue_.push_back(kKeyIns);
                return;
            case KEY_DC:
                queue_.push_back(kKeyDel);
                return;
            case KEY_BACKSPACE:
                queue_.push_back(kKeyBackspace);
                return;
            case KEY_ENTER:
                queue_.push_back(kKeyEnter);
                return;
            case KEY_RESIZE:
                shown_.reset();  // drawn again in full, at once
                Draw();
                return;
            case kMediaHotkey:
                RequestNextMedium();
                return;
            default:
                return;  // keys the PC keyboard would not deliver
        }
    }

    void RequestNextMedium() {
        if (TooSmall()) return;
        if (media_) media_(MediaAction{MediaAction::Kind::NextMedium, 'A', 0, false});
    }

    SCREEN* screen_ = nullptr;
    bool colours16_ = false;
    std::map<int, short> pairs_;
    int next_pair_ = 1;
    std::optional<Grid> shown_;
    bool blink_shown_ = true;
    std::optional<Shown> last_;  // what the program last presented
    int top_ = 0, left_ = 0;     // where the 80 x 25 screen starts in the terminal
    std::optional<std::string> notice_;
    std::chrono::steady_clock::time_point notice_until_{};
    std::deque<KeyCode> queue_;
    MediaCallback media_;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace

std::unique_ptr<Backend> MakeTerminalBackend() {
    if (g_backend_exists) throw TerminalError("the terminal is already in use");
    return std::make_unique<TerminalBackend>();
}

}  // namespace kvx::kit
