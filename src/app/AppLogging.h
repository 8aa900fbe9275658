#pragma once

#include <QLoggingCategory>

// Debug and info lines of this area stay silent unless QT_LOGGING_RULES turns on "solvane.app.debug" (or
// ".info"); warnings always show.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
