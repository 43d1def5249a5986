#pragma once
// The Utils services in one include.
#include "utils/exception.h"
#include "utils/folders.h"
#include "utils/log.h"
#include "utils/message_pump.h"
#include "utils/process.h"
#include "utils/registry.h"
#include "utils/single_instance.h"
#include "utils/system.h"
#include "utils/text.h"
#include "utils/thread.h"
