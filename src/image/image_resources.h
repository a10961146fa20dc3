#pragma once

// Resource ids of the pictures compiled into the executable. Plain defines, because the
// resource compiler reads this file too.
#define SETUP_ICON_GROUP 1
#define SETUP_LOGO_IMAGE 201
#define SETUP_BACKGROUND_IMAGE 202
