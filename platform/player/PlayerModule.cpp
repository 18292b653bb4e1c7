// The player module's own translation unit. The module is the player library linked in whole
// behind its QX_PLAYER_* entry points (player.map); a shared object needs at least one source of
// its own to be made from.
