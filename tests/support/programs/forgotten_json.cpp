// Asks JavaScriptCore for a value's JSON, as the window does with every command call. With
// "--forget" it never frees the answer: the leak checker must find that leak of ours although
// it passed through a library whose own leaks it skips.
#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool forget = argc > 1 && std::strcmp(argv[1], "--forget") == 0;
    JSCContext* context = jsc_context_new();
    JSCValue* value = jsc_context_evaluate(context, "({cmd: 'get_settings', args: {}})", -1);
    char* json = jsc_value_to_json(value, 0);
    std::printf("%s\n", json);
    if (!forget) g_free(json);
    json = nullptr;
    g_object_unref(value);
    g_object_unref(context);
    return 0;
}
