// The program's side of the player: each QX_PLAYER_* function forwards to the same function in
// the player module, opened on first need (PlayerModule.h).
#include "PlayerModule.h"
#include "QxPlayer.h"

#include "module/OwnModule.h"
#include "mfc/Modal.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

// Every function the module provides besides QX_PLAYER_Init: name, parameters, arguments.
// A function added to QxPlayer.h gets one line here.
#define KESTREL_PLAYER_FUNCTIONS(X)                                                                     \
    X(QX_PLAYER_CreatePlayer, (void* window), (window))                                                 \
    X(QX_PLAYER_SetupDecoder, (long player, long kind, const void* info, long size),                    \
      (player, kind, info, size))                                                                       \
    X(QX_PLAYER_SetFullFillStatus, (long player, long fill), (player, fill))                           \
    X(QX_PLAYER_DecodeFrame,                                                                            \
      (long player, long kind, const void* data, long length, const void* extra, long extraSize),       \
      (player, kind, data, length, extra, extraSize))                                                   \
    X(QX_PLAYER_CloseDecoder, (long player, long kind), (player, kind))                                 \
    X(QX_PLAYER_SetVideoStateCallback, (long player, QX_PLAYER_VIDEO_STATE_CALLBACK callback, void* context), \
      (player, callback, context))                                                                      \
    X(QX_PLAYER_SetAudioOn, (long player), (player))                                                    \
    X(QX_PLAYER_SetAudioOff, (void), ())                                                                \
    X(QX_PLAYER_SnapShot, (long player, long kind, const char* folder), (player, kind, folder))       \
    X(QX_PLAYER_GetSnapShotError, (long player), (player))                                             \
    X(QX_PLAYER_InputStreamFrame,                                                                       \
      (long player, long type, char* data, long length, const void* extra, long extraSize),             \
      (player, type, data, length, extra, extraSize))                                                  \
    X(QX_PLAYER_OpenUrl, (long player, const char* url, QX_PLAYER_URL_STATE_CALLBACK stateCallback, void* user), \
      (player, url, stateCallback, user))                                                               \
    X(QX_PLAYER_CloseUrl, (long stream), (stream))

namespace player {

namespace {

struct Functions {
#define KESTREL_PLAYER_POINTER(name, params, args) decltype(&::name) name = nullptr;
    KESTREL_PLAYER_FUNCTIONS(KESTREL_PLAYER_POINTER)
#undef KESTREL_PLAYER_POINTER
};

struct Loaded {
    std::once_flag once;
    Functions functions;
    const Functions* open = nullptr;  // set once, inside the once
    std::string error;
    std::atomic<bool> errorShown{false};
};

Loaded& State()
{
    static Loaded state;
    return state;
}

std::string Failure(const std::string& why)
{
    return std::string(PLAYER_MODULE_FAILED_TEXT) + "（" + why + "）";
}

void Open(Loaded& state)
{
    const kestrel::Result<void*> module = modules::OpenOwnModule(PLAYER_MODULE_FILE);
    if (!module) {
        state.error = Failure(module.reason());
        return;
    }
    Functions f;
    std::string why;  // the first symbol that is missing
#define KESTREL_PLAYER_RESOLVE(name, params, args)                                                      \
    if (why.empty()) {                                                                                  \
        const kestrel::Result<void*> symbol = modules::ModuleSymbol(*module, #name);                    \
        if (symbol)                                                                                     \
            f.name = reinterpret_cast<decltype(&::name)>(*symbol);                                      \
        else                                                                                            \
            why = symbol.reason();                                                                      \
    }
    KESTREL_PLAYER_FUNCTIONS(KESTREL_PLAYER_RESOLVE)
#undef KESTREL_PLAYER_RESOLVE
    decltype(&::QX_PLAYER_Init) init = nullptr;
    if (why.empty()) {
        if (const kestrel::Result<void*> symbol = modules::ModuleSymbol(*module, "QX_PLAYER_Init"); !symbol)
            why = symbol.reason();
        else
            init = reinterpret_cast<decltype(&::QX_PLAYER_Init)>(*symbol);
    }
    if (!why.empty()) {
        state.error = Failure(why);
        return;
    }
    init();
    state.functions = f;
    state.open = &state.functions;
}

bool OnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The module's functions, or null when it cannot be opened; the first failure seen on the
// UI thread is shown to the dealer.
const Functions* Module()
{
    Loaded& state = State();
    std::call_once(state.once, [&state] { Open(state); });
    if (state.open)
        return state.open;
    if (OnUiThread() && !state.errorShown.exchange(true))
        mfc::MessageBox(nullptr, QString::fromStdString(state.error), QString::fromUtf8("错误"), mfc::Icon::Error);
    return nullptr;
}

}  // namespace

bool LoadPlayerModule()
{
    Loaded& state = State();
    std::call_once(state.once, [&state] { Open(state); });
    return state.open != nullptr;
}

std::string PlayerModuleError()
{
    LoadPlayerModule();
    return State().error;
}

}  // namespace player

// The forwarding functions are weak: a test that links the player itself beside this file
// (kestrel_player_whole, to look inside it) gets the player's own functions, and this file
// gives way without a clash. Linked whole, the library overrides every one of them; linked
// plainly, an archive member that nothing else needs would be left out and its forwarder kept.
extern "C" {

__attribute__((weak)) long QX_PLAYER_Init(void)
{
    return 0;
}

#define KESTREL_PLAYER_FORWARD(name, params, args)                                                      \
    __attribute__((weak)) long name params                                                              \
    {                                                                                                   \
        const player::Functions* f = player::Module();                                                  \
        return f ? f->name args : -1;                                                                   \
    }
KESTREL_PLAYER_FUNCTIONS(KESTREL_PLAYER_FORWARD)
#undef KESTREL_PLAYER_FORWARD

}  // extern "C"
