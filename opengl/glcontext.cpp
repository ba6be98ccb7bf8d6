/*
 * Two GLX helpers: one makes no context current on the calling thread, and the other finds loaded
 * objects named like an OpenGL driver and opens each again with RTLD_NOLOAD, which adds a
 * reference without loading anything new.
 */
#include "opengl/glcontext.h"

#include <GL/glx.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

void release_current_context() {
    if (Display* display = glXGetCurrentDisplay()) glXMakeCurrent(display, None, nullptr);
}

void keep_gl_driver_loaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            // Returning 0 lets dl_iterate_phdr go on to the next loaded object.
            return 0;
        },
        &drivers);
    // One more reference that is never dropped
    for (const std::string& name : drivers) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}
