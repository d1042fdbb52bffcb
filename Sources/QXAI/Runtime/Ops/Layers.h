// The ops the architectures compose, in one include: attention (Attention.h), norms (RmsNorm.h,
// LayerNorm.h), rotary positions (Rotary.h), activations (Activations.h), residual sums
// (Residual.h), pooling (Pooling.h), and the panel strip the Gemma products clear
// (PanelStrip.h). Each op lives in its own file; include that one where a single op is needed.
#pragma once

#include "QXAI/Runtime/Models/Model.h"
#include "QXAI/Runtime/Ops/Activations.h"
#include "QXAI/Runtime/Ops/Attention.h"
#include "QXAI/Runtime/Ops/LayerNorm.h"
#include "QXAI/Runtime/Ops/PanelStrip.h"
#include "QXAI/Runtime/Ops/Pooling.h"
#include "QXAI/Runtime/Ops/Residual.h"
#include "QXAI/Runtime/Ops/RmsNorm.h"
#include "QXAI/Runtime/Ops/Rotary.h"
#include "QXAI/Runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
