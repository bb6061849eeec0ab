#include "app/core/configuration_groups.h"

#include "access/configuration_tree.h"
#include "inserter/configuration_generator.h"

namespace pagora {

ConfigurationGroups::ConfigurationGroups(const ConfigurationSources& sources)
    : system_info(sources.carousel, sources.version_banner, sources.start_time),
      generator(sources.generator),
      generator_status(sources.generator),
      teletext(sources.vbi, sources.interrupt_queue, sources.generator),
      transmission(sources.vbi),
      broadcast_service(sources.vbi),
      repository(sources.repository),
      page_timing(sources.carousel),
      statistics(sources.vbi),
      subpage_count(sources.carousel),
      connections(sources.connections),
      users(sources.users),
      external_statistics(sources.vbi),
      rap_services(sources.vbi, sources.generator),
      subtitle_links(sources.subtitles) {}

void ConfigurationGroups::RegisterWith(ConfigurationTree& tree) {
  using H = ConfigurationHandler;
  tree.SetGroup(H::kSystemInfo, &system_info);
  tree.SetGroup(H::kGenerator, &generator);
  tree.SetGroup(H::kGeneratorStatus, &generator_status);
  tree.SetGroup(H::kTeletext, &teletext);
  tree.SetGroup(H::kBroadcastService, &broadcast_service);
  tree.SetGroup(H::kRepository, &repository);
  tree.SetGroup(H::kTransmission, &transmission);
  tree.SetInstances(H::kDefaultPageTiming, &page_timing);
  tree.SetGroup(H::kStatistics, &statistics);
  tree.SetInstances(H::kSubpageCount, &subpage_count);
  tree.SetInstances(H::kConnection, &connections);
  tree.SetInstances(H::kUser, &users);
  tree.SetGroup(H::kExternalStatistics, &external_statistics);
  tree.SetInstances(H::kRapService, &rap_services);
  tree.SetInstances(H::kSubtitleLink, &subtitle_links);
}

}  // namespace pagora
