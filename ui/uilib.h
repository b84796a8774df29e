#pragma once
// The user-interface framework in one include.
#include "ui/uiattr.h"
#include "ui/uibuilder.h"
#include "ui/uicontainer.h"
#include "ui/uicontrol.h"
#include "ui/uicontrols.h"
#include "ui/uidefine.h"
#include "ui/uiimage.h"
#include "ui/uimanager.h"
#include "ui/uirender.h"
#include "ui/uirichedit.h"
#include "ui/uiwindow.h"
#include "ui/uizip.h"
