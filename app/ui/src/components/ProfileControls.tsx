import type { ConnectionProfiles } from "../hooks/useConnectionProfiles";
import { useAppStore } from "../store/useAppStore";
import "./ProfileControls.css";
import { SaveProfileButton } from "./SaveProfileButton";

interface ProfileControlsProps {
  profiles: ConnectionProfiles;
  /** The master is connected: the selector is locked. */
  connected: boolean;
}

/** The connection-profile selector, the active profile's state chip and its buttons. */
export function ProfileControls({ profiles, connected }: ProfileControlsProps) {
  const list = useAppStore((s) => s.connProfiles);
  const active = useAppStore((s) => s.activeConnProfile);
  const dirty = useAppStore((s) => s.profileDirty);
  const setActive = useAppStore((s) => s.setActiveConnProfile);

  const choose = (name: string) => {
    if (name === "") setActive(null);
    else profiles.loadProfile(name);
  };

  return (
    <section className="profile" aria-label="Connection profiles">
      {/* WebKit fires no change when the user picks the position picked last, even if the list or the
          selection changed since; a new element for each list and active profile forgets that position. */}
      <select
        key={JSON.stringify([active, list.map((p) => p.name)])}
        className="select"
        aria-label="Connection profile"
        value={active ?? ""} disabled={connected} onChange={(e) => choose(e.target.value)}>
        <option value="">-- NEW --</option>
        {list.map((p, i) => (
          <option key={i} value={p.name}>
            {p.name}
          </option>
        ))}
      </select>
      {active !== null && (
        <div className={dirty ? "profile__chip profile__chip--dirty" : "profile__chip"} role="status">
          <span className="profile__chip-name">{active}</span>
          <span className="profile__chip-state">{dirty ? "Modified" : "Saved"}</span>
        </div>
      )}
      <div className="profile__buttons">
        {active !== null && dirty && (
          <>
            <button type="button" className="profile__button profile__button--accent" onClick={profiles.saveProfileChanges}>
              Save
            </button>
            <button type="button" className="profile__button" onClick={() => setActive(null)}>
              Save as New
            </button>
            <button type="button" className="profile__button" onClick={() => profiles.loadProfile(active)}>
              Revert
            </button>
          </>
        )}
        {active !== null && !dirty && (
          <>
            <button type="button" className="profile__button" onClick={() => setActive(null)}>
              Save as New
            </button>
            <button type="button" className="profile__button profile__button--danger" onClick={() => profiles.deleteProfile(active)}>
              Delete
            </button>
          </>
        )}
      </div>
      {active === null && <SaveProfileButton onSave={profiles.saveProfileAs} existingNames={list.map((p) => p.name)} />}
    </section>
  );
}
