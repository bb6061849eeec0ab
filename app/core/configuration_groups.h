// Every configuration group of the service over the components it configures, and their
// registration with the configuration tree under the item table's handler numbers. The
// core makes one beside its tree; the tree's tests make the same over their own
// components. The groups must outlive the tree's use of them. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "access/connections_configuration.h"
#include "access/users_configuration.h"
#include "app/core/system_info_configuration.h"
#include "inserter/generator_configuration.h"
#include "platform/clock.h"
#include "rap/rap_service_configuration.h"
#include "repository/repository_configuration.h"
#include "subtitles/subtitle_link_configuration.h"
#include "teletext/broadcast_service_configuration.h"
#include "teletext/carousel_configuration.h"
#include "teletext/statistics_configuration.h"
#include "teletext/teletext_configuration.h"
#include "teletext/transmission_configuration.h"

namespace pagora {

class ConfigurationConnections;
class ConfigurationGenerator;
class ConfigurationSubtitles;
class ConfigurationTree;
class InterruptQueue;
class TTXCarrousel;
class TTXRepository;
class UserDatabase;
class VBIManager;

struct ConfigurationSources {
  TTXCarrousel& carousel;
  InterruptQueue& interrupt_queue;
  VBIManager& vbi;
  TTXRepository& repository;
  ConfigurationGenerator* generator = nullptr;        // null: no card
  ConfigurationConnections* connections = nullptr;    // null: no connections
  const ConfigurationSubtitles* subtitles = nullptr;  // null: no subtitle links
  UserDatabase* users = nullptr;                      // null: no group "Users"
  std::function<std::string()> version_banner = {};   // "Version"
  std::function<CivilTime()> start_time = {};         // "Start Time"
};

struct ConfigurationGroups {
  explicit ConfigurationGroups(const ConfigurationSources& sources);

  // Registers every group; the tree then reaches each item through its group.
  void RegisterWith(ConfigurationTree& tree);

  SystemInfoConfiguration system_info;
  GeneratorConfiguration generator;
  GeneratorStatusConfiguration generator_status;
  TeletextConfiguration teletext;
  TransmissionConfiguration transmission;
  BroadcastServiceConfiguration broadcast_service;
  RepositoryConfiguration repository;
  PageTimingConfiguration page_timing;
  StatisticsConfiguration statistics;
  SubpageCountConfiguration subpage_count;
  ConnectionsConfiguration connections;
  UsersConfiguration users;
  ExternalStatisticsConfiguration external_statistics;
  RapServiceConfiguration rap_services;  // no service factory: the core gives one
  SubtitleLinkConfiguration subtitle_links;
};

}  // namespace pagora
