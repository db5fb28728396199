# The save test's game: counts its starts in its persistent data, notes which
# game wrote the persistent data and save slot 1 it finds, saves slot 1 as its
# own and quits. GAME is defined by the test, one name for each game.
define config.window_title = "saves check"
# The same save folder name for every game: on a desktop they would share it.
define config.save_directory = "saves-check"
default persistent.starts = 0
default persistent.owner = None

init python:
    import os

    def note_owner(json):
        json["owner"] = GAME

    config.save_json_callbacks.append(note_owner)

label main_menu:
    return

label start:
    python:
        found_owner = persistent.owner
        slot = renpy.slot_json("1")
        slot_owner = slot.get("owner") if slot else None
        persistent.starts += 1
        persistent.owner = GAME
        renpy.save("1", "saved by " + GAME)
        with open(os.environ["RENHOST_SAVES_REPORT"], "a") as f:
            f.write("%s starts=%d persistent=%s slot=%s savedir=%s\n"
                    % (GAME, persistent.starts, found_owner, slot_owner, config.savedir))
    $ renpy.quit()
