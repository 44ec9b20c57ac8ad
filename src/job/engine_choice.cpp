#include "job/engine_choice.h"

#include "i18n/i18n.h"

namespace keldwick {

std::vector<ChosenEngine> ChooseEngines(const Settings& settings, WalkEnvironment& environment,
                                        JobServices& services) {
  std::vector<ChosenEngine> engines;
  for (const std::string& name : EngineNames(settings.engines)) {
    const EngineDefinition* definition = FindEngine(settings.engineDefinitions, name);
    if (definition == nullptr) {
      // "engines = baidu  # note" names an engine "baidu  # note".
      services.ShowNotice(
          name.find('#') == std::string::npos
              ? Tr("Unknown search engine %1, skipped", {name})
              : Tr("Unknown search engine %1, skipped (did you mean a comment? Only a line whose "
                   "first non-blank character is # or ; is a comment)",
                   {name}));
    } else if (!definition->problems.empty()) {
      services.ShowNotice(Tr("The definition of search engine %1 is wrong, skipped: %2",
                             {name, definition->problems.front()}));
    } else {
      ChosenEngine engine;
      engine.runner = std::make_unique<EngineRunner>(*definition, settings, environment);
      engines.push_back(std::move(engine));
    }
  }
  return engines;
}

}  // namespace keldwick
