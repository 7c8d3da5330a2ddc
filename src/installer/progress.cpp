#include "installer/progress.hpp"

namespace kvo::installer {

Json to_json(const Progress& progress) {
    Json json = Json::object();
    json["id"] = progress.id;
    json["phase"] = progress.phase;
    json["progress"] = progress.progress;
    json["error"] = progress.error;
    return json;
}

void emit(App& app, std::string_view id, std::string_view phase, double progress, std::string_view error) {
    try {
        app.emit(PROGRESS_EVENT, to_json(Progress{std::string(id), std::string(phase), progress, std::string(error)}));
    } catch (...) {
        // The page may be gone; the operation goes on without it.
    }
}

} // namespace kvo::installer
