import { useState, type KeyboardEvent } from "react";

interface SaveProfileButtonProps {
  onSave: (name: string) => void;
  /** Names already stored; none of them is accepted, so no profile is overwritten from here. */
  existingNames: string[];
}

/** "Save as Profile...": opens a name field with "Save" and "Cancel". */
export function SaveProfileButton({ onSave, existingNames }: SaveProfileButtonProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const acceptable = trimmed !== "" && !existingNames.includes(trimmed);

  const save = () => {
    if (!acceptable) return;
    onSave(trimmed);
    setName("");
    setOpen(false);
  };

  const key = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      setOpen(false);
    }
  };

  if (!open)
    return (
      <button type="button" className="profile__button profile__button--wide" onClick={() => setOpen(true)}>
        Save as Profile...
      </button>
    );
  return (
    <div className="profile__save">
      <input className="text-input" placeholder="Profile name..." aria-label="Profile name" value={name} autoFocus onChange={(e) => setName(e.target.value)} onKeyDown={key} />
      <div className="profile__buttons">
        <button type="button" className="profile__button profile__button--accent" disabled={!acceptable} onClick={save}>
          Save
        </button>
        <button type="button" className="profile__button" onClick={() => setOpen(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
