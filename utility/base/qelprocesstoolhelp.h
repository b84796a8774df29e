#pragma once
// Process, privilege and path helpers.
