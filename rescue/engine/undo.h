// The undo: the copies that repairs saved in EDiskDir\BACKUP go back where
// they came from.
#pragma once

void UndoFromBackup();
