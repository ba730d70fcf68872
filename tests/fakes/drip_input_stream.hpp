#pragma once
// Bytes in memory as a stream that hands out at most `step` bytes a read,
// the way a slow network splits a reply.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include <gio/gio.h>

namespace penvasto::testing {

struct DripInputStream {
    GFilterInputStream parent;
    std::size_t step;
};

inline gssize drip_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancel, GError** error) {
    auto* self = reinterpret_cast<DripInputStream*>(stream);
    GInputStream* base = g_filter_input_stream_get_base_stream(&self->parent);
    return g_input_stream_read(base, buffer, std::min(count, self->step), cancel, error);
}

inline GType drip_input_stream_type() {
    static const GType type = g_type_register_static_simple(
        G_TYPE_FILTER_INPUT_STREAM, "PenvastoDripInputStream", sizeof(GFilterInputStreamClass),
        [](gpointer klass, gpointer) { static_cast<GInputStreamClass*>(klass)->read_fn = drip_read; },
        sizeof(DripInputStream), nullptr, GTypeFlags{});
    return type;
}

// A new stream over a copy of `bytes`; `step` 0 hands out as much as asked.
inline GInputStream* memory_stream(std::string_view bytes, std::size_t step) {
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* in = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    if (step == 0) return in;
    GInputStream* drip = static_cast<GInputStream*>(g_object_new(drip_input_stream_type(), "base-stream", in, nullptr));
    reinterpret_cast<DripInputStream*>(drip)->step = step;
    g_object_unref(in);
    return drip;
}

}  // namespace penvasto::testing
